// Progress of work that takes more than a second, on standard error: a bar
// redrawn in place when standard error is a terminal, otherwise one line
// when a stage starts (or nothing, for BarOnly).
#ifndef KXVEDRA_TOOLS_KXVEDRA_PROGRESS_DISPLAY_H
#define KXVEDRA_TOOLS_KXVEDRA_PROGRESS_DISPLAY_H

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace kxvedra {

class ProgressDisplay {
public:
    explicit ProgressDisplay(std::string command) : command_(std::move(command)), terminal_(::isatty(2) == 1) {}
    ~ProgressDisplay() { Close(); }

    void operator()(std::string_view stage, size_t done, size_t total) {
        const bool new_stage = stage != stage_;
        if (new_stage) {
            Close();
            stage_ = stage;
            if (!terminal_ && !quiet_) std::fprintf(stderr, "kxvedra %s: %s\n", command_.c_str(), stage_.c_str());
        }
        if (!terminal_) return;
        const int width = 30;
        const int filled = total == 0 ? width : static_cast<int>(std::min<size_t>(done, total) * width / total);
        const auto now = std::chrono::steady_clock::now();
        if (!new_stage && filled == filled_ && done != total && now - drawn_ < std::chrono::milliseconds(200)) return;
        filled_ = filled;
        drawn_ = now;
        open_line_ = true;
        std::fprintf(stderr, "\r%-28.28s [%s%s] %zu/%zu", stage_.c_str(), std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), done, total);
        std::fflush(stderr);
    }

    // Ends the bar's line, before other output on standard error.
    void Close() {
        if (open_line_) std::fputc('\n', stderr);
        open_line_ = false;
    }

    // Wipes the bar's line, before other output on standard error; the next
    // call draws it again.
    void Clear() {
        if (open_line_) std::fprintf(stderr, "\r%*s\r", 80, "");
        open_line_ = false;
        filled_ = -1;
    }

    // Only the bar on a terminal, no stage lines elsewhere.
    void BarOnly() { quiet_ = true; }

private:
    std::string command_;
    bool terminal_;
    bool quiet_ = false;
    std::string stage_;
    int filled_ = -1;
    bool open_line_ = false;
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_PROGRESS_DISPLAY_H
