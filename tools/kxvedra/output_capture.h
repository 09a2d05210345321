// Captures what the module and the library write on standard output and
// standard error while one call runs: the module's trace lines
// ("kxtrace <provider>#<flag>: <text>", flag 0x08 errors, 0x02 the data
// store's errors, 0x04 information) and the library's own diagnostics. The
// module keeps its own copy of the platform, so the capture works on the
// process's file descriptors, not through a hook in the platform.
#ifndef KXVEDRA_TOOLS_KXVEDRA_OUTPUT_CAPTURE_H
#define KXVEDRA_TOOLS_KXVEDRA_OUTPUT_CAPTURE_H

#include <string>
#include <vector>

namespace kxvedra {

struct TraceLine {
    unsigned flag = 0;  // the message's enable flag; 0 for a line that is no trace message
    std::string text;   // the message, or the whole line
};

struct CapturedOutput {
    std::vector<TraceLine> trace;      // standard error, in order
    std::vector<std::string> printed;  // standard output, in order
    // The trace's error messages (flags 0x02, 0x08), oldest first.
    std::vector<std::string> Errors() const;
    // Messages whose text starts with `prefix`.
    std::vector<std::string> Starting(const std::string& prefix) const;
};

class OutputCapture {
public:
    // Starts capturing (both streams flushed first). A capture that cannot
    // be set up captures nothing and lets the output through.
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing and returns what was written.
    CapturedOutput Finish();

private:
    int saved_out_ = -1, saved_err_ = -1;
    int file_out_ = -1, file_err_ = -1;
    bool finished_ = false;
};

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_OUTPUT_CAPTURE_H
