#include "platform/text_file.h"

#include "platform/file_system.h"

namespace {
constexpr DWORD kReadChunk = 4096;
}

TextFileReader::TextFileReader(size_t max_line_bytes)
    : max_line_bytes_(max_line_bytes == 0 ? 1 : max_line_bytes), file_(INVALID_HANDLE_VALUE) {}

TextFileReader::~TextFileReader() { Close(); }

DWORD TextFileReader::Open(LPCWSTR path) {
    Close();
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        error_ = error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
        return error_;
    }
    file_ = file;
    open_ = true;
    return ERROR_SUCCESS;
}

void TextFileReader::OpenText(std::string_view text) {
    Close();
    buffer_.assign(text);
    open_ = true;
    from_memory_ = true;
    at_end_ = true;
}

void TextFileReader::Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    open_ = false;
    from_memory_ = false;
    at_end_ = false;
    buffer_.clear();
    position_ = 0;
    error_ = ERROR_SUCCESS;
    line_number_ = 0;
}

// Appends the next chunk of the file to the buffer; false at the end of the
// file or on a read failure (error_ set).
bool TextFileReader::Fill() {
    if (at_end_) return false;
    if (position_ > 0) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    DWORD got = 0;
    if (!ReadFile(file_, &buffer_[old_size], kReadChunk, &got, nullptr)) {
        DWORD error = GetLastError();
        error_ = error == ERROR_SUCCESS ? ERROR_READ_FAULT : error;
        buffer_.resize(old_size);
        at_end_ = true;
        return false;
    }
    buffer_.resize(old_size + got);
    if (got == 0) {
        at_end_ = true;
        return false;
    }
    return true;
}

bool TextFileReader::ReadLine(std::string* line) {
    if (!open_) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (error_ != ERROR_SUCCESS) return false;
    size_t searched = position_;
    for (;;) {
        size_t newline = buffer_.find('\n', searched);
        if (newline != std::string::npos) {
            size_t end = newline;
            if (end > position_ && buffer_[end - 1] == '\r') --end;
            if (end - position_ > max_line_bytes_) {
                error_ = ERROR_MORE_DATA;
                return false;
            }
            line->assign(buffer_, position_, end - position_);
            position_ = newline + 1;
            ++line_number_;
            return true;
        }
        searched = buffer_.size();
        // A line still open and already longer than the limit (with room
        // for a "\r") can only end too long.
        if (buffer_.size() - position_ > max_line_bytes_ + 1) {
            error_ = ERROR_MORE_DATA;
            return false;
        }
        size_t consumed = position_;
        if (!Fill()) {
            if (error_ != ERROR_SUCCESS) return false;
            if (position_ >= buffer_.size()) return false;  // clean end
            // The last line has no "\n"; a "\r" at its end stays (text-mode
            // reading drops it only before a line feed).
            if (buffer_.size() - position_ > max_line_bytes_) {
                error_ = ERROR_MORE_DATA;
                return false;
            }
            line->assign(buffer_, position_, std::string::npos);
            position_ = buffer_.size();
            ++line_number_;
            return true;
        }
        searched -= consumed;  // Fill() moved the unread part to the front
    }
}
