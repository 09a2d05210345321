/*
 * Starts a program with pipes on its standard input and output and a temporary file for its
 * errors, then lets the test write, read lines, send signals and wait. ReadLine collects what the
 * pipe gives in buffered_ and hands it out a line at a time; Wait reaps the child once and keeps
 * its status for later calls. Wait does not read the output, so a program that prints more than
 * the pipe holds must be read before it is waited for.
 */
#include "tests/tools/live_process.h"

#include "tests/tools/kxvedra_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kxtools {

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    // A program that has exited makes a write fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    static int counter = 0;
    err_path_ = (std::filesystem::temp_directory_path() /
                 ("kxvedra-live-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".err"))
                    .string();
    int in[2], out[2];
    // Close-on-exec keeps the original ends out of the program. If it held a copy of in[1], it
    // would never see the end of its own input. The copies dup2 makes on 0, 1 and 2 do not inherit
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const ArgumentVector argv(program, args);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) ::_exit(126);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err, 2);
        // The test's own handlers and ignored signals are not the program's.
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv.data()[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) CloseInput();
}

LiveProcess::~LiveProcess() {
    // A child that was not waited for is killed and reaped here, so no process or zombie outlives
    // the object.
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    CloseInput();
    if (output_ >= 0) ::close(output_);
    std::filesystem::remove(err_path_);
}

bool LiveProcess::Write(const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0 && input_ >= 0) {
        // A pipe may take only part of the bytes, so the loop goes on from where the last write
        // stopped.
        const ssize_t wrote = ::write(input_, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return size == 0;
}

void LiveProcess::CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<std::string> LiveProcess::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        // Checked after the buffer, so lines already read are still handed out once the output has
        // ended. Text after the last newline is not returned.
        if (output_done_ || output_ < 0) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait = {output_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof(chunk));
        if (got <= 0) {
            output_done_ = true;
            continue;
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

void LiveProcess::Signal(int signal_number) {
    if (pid_ > 0 && !waited_) ::kill(pid_, signal_number);
}

int LiveProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    // The process can be reaped only once; a second waitpid would fail, so the kept status
    // answers.
    if (waited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        // After the kill the loop goes on until waitpid has reaped the process; the flag makes the
        // result -2.
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waited_ = true;
    status_ = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::string LiveProcess::Errors() const {
    std::ifstream file(err_path_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace kxtools
