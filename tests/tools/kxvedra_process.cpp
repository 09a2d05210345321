/*
 * Runs a program to its end with its output and errors sent to two temporary files, which are read
 * back into the result and then removed. RunKxvedra only fixes the program and hands over to
 * RunProgram, which builds the argument vector before it forks, so that the child has just to
 * open, duplicate and execute. As the output goes to files and not pipes, the child can print any
 * amount while the parent does nothing but wait.
 */
#include "tests/tools/kxvedra_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kxtools {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

ArgumentVector::ArgumentVector(const std::string& program, const std::vector<std::string>& args) : text_{program} {
    text_.insert(text_.end(), args.begin(), args.end());
    // The pointers are taken only when text_ has all its strings: a later insertion could move
    // them, and a short string keeps its characters inside itself.
    for (std::string& arg : text_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
}

ProcessResult RunKxvedra(const std::vector<std::string>& args, const std::string& stdin_path) {
    return RunProgram(KXVEDRA_PROGRAM, args, stdin_path);
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdin_path) {
    static int counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("kxvedra-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const std::string out_path = base.string() + ".out", err_path = base.string() + ".err";
    const ArgumentVector argv(program, args);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both child statuses come back as ordinary exit statuses: 126 when a stream cannot be
        // opened, 127 when execv returns.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv.data()[0], argv.data());
        ::_exit(127);
    }
    ProcessResult result;
    int status = 0;
    // A failed fork or an end by a signal leaves the status at -1.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = ReadAll(out_path);
    result.err = ReadAll(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace kxtools
