// Runs the kxvedra program as a child process, as a user or a script runs
// it: arguments, an optional file on standard input, standard output and
// standard error captured, the exit status returned.
#pragma once

#include <string>
#include <vector>

namespace kxtools {

struct ProcessResult {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// `stdin_path` empty: standard input is /dev/null.
ProcessResult RunKxvedra(const std::vector<std::string>& args, const std::string& stdin_path = "");
// Any program of the build, likewise.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdin_path = "");

// The argument vector execv takes: the program, then `args`, then null.
class ArgumentVector {
public:
    ArgumentVector(const std::string& program, const std::vector<std::string>& args);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    char* const* data() const { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kxtools
