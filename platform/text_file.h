// A line reader over a file opened with the platform's file calls: how the
// configuration files are read as text.
//
// Lines end at "\n"; a "\r" right before it is dropped (text-mode reading),
// any other byte stays as it is, zeros included. A last line without "\n"
// is still a line. A line longer than the reader's limit is a failure, never
// split or cut silently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com_base.h"

class TextFileReader {
public:
    static constexpr size_t kDefaultMaxLineBytes = 64 * 1024;

    explicit TextFileReader(size_t max_line_bytes = kDefaultMaxLineBytes);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Opens an existing file for reading (read sharing). Returns
    // ERROR_SUCCESS or the file system's Win32 code (2 missing file, ...).
    DWORD Open(LPCWSTR path);
    // Reads from text in memory instead of a file (copied).
    void OpenText(std::string_view text);
    void Close();
    bool is_open() const { return open_; }

    // The next line without its ending. False at the end of the text or on a
    // failure; error() then tells which.
    bool ReadLine(std::string* line);
    // ERROR_SUCCESS at a clean end; ERROR_READ_FAULT (or the read's own
    // code) when reading failed; ERROR_MORE_DATA for a line over the limit;
    // ERROR_INVALID_HANDLE when not open.
    DWORD error() const { return error_; }
    // 1-based number of the line ReadLine returned last.
    size_t line_number() const { return line_number_; }

private:
    bool Fill();

    size_t max_line_bytes_;
    HANDLE file_;
    bool open_ = false;
    bool from_memory_ = false;
    bool at_end_ = false;
    std::string buffer_;
    size_t position_ = 0;
    DWORD error_ = 0;
    size_t line_number_ = 0;
};
