// A kxvedra process that runs while the test talks to it: standard input a
// pipe the test writes to, standard output a pipe read line by line as the
// program prints, extra environment variables, signals. For behaviour a
// user meets on a live stream: a line that must come before the input ends,
// a Ctrl-C that must end the program cleanly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtools {

class LiveProcess {
public:
    // Starts `program` with `args`; `environment` entries are added to (or
    // replace) the test's own.
    LiveProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~LiveProcess();  // kills the program if it still runs
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Writes all bytes to the program's standard input; false when it is closed.
    bool Write(const void* bytes, size_t size);
    void CloseInput();
    // The next line of standard output without its newline; nullopt when the
    // output ends or no line comes within `limit` (a guard against a hang).
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    void Signal(int signal_number);
    // Waits for the program to exit: its exit status, -1 when a signal ended
    // it. A program still running after `limit` is killed: -2.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120));
    // What the program printed on standard error (after Wait).
    std::string Errors() const;

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string err_path_;
    std::string buffered_;
    bool output_done_ = false;
    int status_ = -1;
    bool waited_ = false;
};

}  // namespace kxtools
