/*
 * Redirects file descriptors 1 and 2 into temporary files for the length of one call and turns
 * what was written into lines. The constructor saves the real descriptors and swaps in the files,
 * Finish puts the real ones back and reads the files, and the destructor calls Finish itself
 * before it closes everything. Only the first Finish returns text; later ones return an empty
 * result.
 */
#include "tools/kxvedra/output_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define lseek _lseek
#define read _read
#else
#include <unistd.h>
#endif

namespace kxvedra {
namespace {

int TemporaryFile() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    const int fd = dup(fileno(file));
    std::fclose(file);  // the descriptor keeps the (already unlinked) file
    return fd;
}

std::string ReadAll(int fd) {
    std::string text;
    // The offset is shared with the descriptor that was written through and stands at the end, so
    // it is rewound first.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return text;
    char chunk[8192];
    long got;
    while ((got = static_cast<long>(read(fd, chunk, sizeof(chunk)))) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A final newline adds no empty line, but empty lines in between are kept.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// "kxtrace 1a2b3c4d#8: text" -> {8, "text"}.
TraceLine ParseTraceLine(const std::string& line) {
    TraceLine parsed;
    parsed.text = line;
    // A line that does not fit the form keeps flag 0 and its whole text.
    const size_t hash = line.find('#'), colon = line.find(": ");
    if (line.rfind("kxtrace ", 0) != 0 || hash == std::string::npos || colon == std::string::npos || colon < hash)
        return parsed;
    parsed.flag = static_cast<unsigned>(std::strtoul(line.c_str() + hash + 1, nullptr, 10));
    parsed.text = line.substr(colon + 2);
    return parsed;
}

}  // namespace

std::vector<std::string> CapturedOutput::Errors() const {
    std::vector<std::string> errors;
    for (const TraceLine& line : trace)
        if (line.flag == 0x08 || line.flag == 0x02) errors.push_back(line.text);
    return errors;
}

std::vector<std::string> CapturedOutput::Starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const TraceLine& line : trace)
        if (line.flag != 0 && line.text.rfind(prefix, 0) == 0) found.push_back(line.text);
    return found;
}

OutputCapture::OutputCapture() {
    // Text buffered before the capture has to reach the real streams, or it would end up in the
    // files.
    std::fflush(stdout);
    std::fflush(stderr);
    file_out_ = TemporaryFile();
    file_err_ = TemporaryFile();
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    if (file_out_ < 0 || file_err_ < 0 || saved_out_ < 0 || saved_err_ < 0 || dup2(file_out_, 1) < 0 ||
        dup2(file_err_, 2) < 0) {
        if (saved_out_ >= 0) dup2(saved_out_, 1);
        if (saved_err_ >= 0) dup2(saved_err_, 2);
        // Makes Finish return at once, so it neither restores nor reads anything.
        finished_ = true;
    }
}

OutputCapture::~OutputCapture() {
    Finish();
    for (int fd : {saved_out_, saved_err_, file_out_, file_err_})
        if (fd >= 0) close(fd);
}

CapturedOutput OutputCapture::Finish() {
    CapturedOutput output;
    if (finished_) return output;
    finished_ = true;
    // Flushed while the files are still in place, so that buffered text is captured and not shown.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    output.printed = SplitLines(ReadAll(file_out_));
    for (const std::string& line : SplitLines(ReadAll(file_err_))) output.trace.push_back(ParseTraceLine(line));
    return output;
}

}  // namespace kxvedra
