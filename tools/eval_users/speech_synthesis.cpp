/*
 * Produces speech samples by running two command-line programs in turn and reading back the file
 * the second one writes. Each program is started and waited for before the next step, since it
 * reads what the previous one wrote. A failed start or a nonzero exit comes back as a message,
 * which is rethrown as AudioError with the request in front. The scratch files belong to guard
 * objects, so they are removed on success and on failure alike.
 */
#include "tools/eval_users/speech_synthesis.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/eval_users/recording_audio.h"

extern char** environ;

namespace kxeval {

namespace {

// Runs `arguments` (the program first, found on PATH) with its standard
// output and error discarded; the message when it cannot be started or does
// not exit with 0, else empty.
std::string Run(const std::vector<std::string>& arguments) {
    // The pointers refer into the strings of `arguments`, which outlive the call, and the list
    // must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so `started` itself goes to
    // strerror.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return arguments[0] + " could not be started: " + std::strerror(started) +
               " (install it with scripts/install-eval-deps.sh)";
    int status = 0;
    // A signal handled by this process can interrupt the wait. That is no failure of the child, so
    // the wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return arguments[0] + ": waiting failed: " + std::strerror(errno);
    }
    // A child ended by a signal has no exit status and is reported as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return arguments[0] + " failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
               ")";
    return {};
}

// Removes the file when the synthesis is done, whatever happened.
struct ScratchFile {
    std::filesystem::path path;
    ~ScratchFile() {
        std::error_code ignored;
        // The overload with an error code does not throw, which matters in a destructor that may
        // run while an AudioError is passing through. A file that was never created is no error
        // either.
        std::filesystem::remove(path, ignored);
    }
};

}  // namespace

std::vector<int16_t> Synthesise(const SpeechRequest& request, const std::string& scratch_folder) {
    const std::string what = "\"" + request.text + "\" in " + request.voice + " (speed " +
                             std::to_string(request.speed) + ", pitch " + std::to_string(request.pitch) + ")";
    const std::string stem = "synth_" + std::to_string(getpid());
    // Both guards exist before the first program runs, so a failure in either step still cleans
    // up. On success they go after the samples have been read.
    const ScratchFile raw{std::filesystem::path(scratch_folder) / (stem + "_raw.wav")};
    const ScratchFile converted{std::filesystem::path(scratch_folder) / (stem + "_16k.wav")};
    // The "--" ends the options, so a text that starts with a hyphen is spoken and not parsed.
    if (std::string error = Run({"espeak-ng", "-v", request.voice, "-s", std::to_string(request.speed), "-p",
                                 std::to_string(request.pitch), "-w", raw.path.string(), "--", request.text});
        !error.empty())
        throw AudioError(what + ": " + error);
    // -R fixes sox's random numbers and -D turns dithering off, which keeps the output repeatable.
    // As the file is already at 16 kHz, ReadRecording16k does not resample it again.
    if (std::string error = Run({"sox", "-R", "-D", raw.path.string(), "-r", "16000", "-c", "1", "-b", "16", "-e",
                                 "signed-integer", converted.path.string()});
        !error.empty())
        throw AudioError(what + ": " + error);
    return ReadRecording16k(converted.path.string());
}

}  // namespace kxeval
