// The stream over a file, built on the platform's file calls so that the
// same code runs where those calls are the platform's own.
#include <cstring>
#include <new>

#include "platform/com_object.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"

#if !defined(_WIN32)

namespace {

// Call this straight after the failing call, before anything else can change the last error.
// HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, so a failure that left no error code is
// reported as ERROR_GEN_FAILURE instead.
HRESULT LastErrorResult() {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
}

// An IStream that owns one file handle. It keeps no buffer and no position of its own: reads,
// writes and seeks act on the handle directly, so the handle's file position is the stream's
// position.
class FileStream final : public IStream {
public:
    FileStream(HANDLE file, KxWideString name, DWORD mode) : file_(file), name_(std::move(name)), mode_(mode) {}
    // Runs when the last reference is released, so that release is also what closes the file.
    ~FileStream() { CloseHandle(file_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        // All three rows give the same pointer, so asking for IUnknown through any of them yields
        // one identity, as COM requires.
        const KxInterfaceRow rows[] = {{&IID_IUnknown, this}, {&IID_ISequentialStream, this}, {&IID_IStream, this}};
        return KxQueryInterface(rows, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

    // Reaching the end of the file is not an error: the result is S_OK with a count below cb, or 0
    // when nothing was left.
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        DWORD got = 0;
        if (!ReadFile(file_, pv, cb, &got, nullptr)) return LastErrorResult();
        if (pcbRead != nullptr) *pcbRead = got;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        DWORD put = 0;
        BOOL ok = WriteFile(file_, pv, cb, &put, nullptr);
        // The count is passed on even when the write fails, so the caller learns how much reached
        // the file before the error.
        if (pcbWritten != nullptr) *pcbWritten = put;
        return ok ? S_OK : LastErrorResult();
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        // This check is what allows dwOrigin to be handed on below as a move method without
        // translation.
        if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER position;
        // STREAM_SEEK_SET/CUR/END have the values of FILE_BEGIN/CURRENT/END.
        if (!SetFilePointerEx(file_, dlibMove, &position, dwOrigin)) {
            return GetLastError() == ERROR_NEGATIVE_SEEK ? STG_E_INVALIDFUNCTION : LastErrorResult();
        }
        if (plibNewPosition != nullptr) plibNewPosition->QuadPart = static_cast<ULONGLONG>(position.QuadPart);
        return S_OK;
    }

    // The platform calls can cut or extend a file only at its current position, so this saves the
    // position, moves to the new size, sets the end there and moves back. With the position at
    // 100, SetSize(10) leaves a 10-byte file and the position still at 100.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
        // File positions are signed, so a larger size would turn negative in the cast below.
        if (libNewSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER zero, here, target;
        zero.QuadPart = 0;
        target.QuadPart = static_cast<LONGLONG>(libNewSize.QuadPart);
        if (!SetFilePointerEx(file_, zero, &here, FILE_CURRENT)) return LastErrorResult();
        if (!SetFilePointerEx(file_, target, nullptr, FILE_BEGIN)) return LastErrorResult();
        // The result is taken before the position is restored, because that call overwrites the
        // last error. A failure to restore is reported only if nothing failed earlier.
        HRESULT hr = SetEndOfFile(file_) ? S_OK : LastErrorResult();
        // The position stays where it was, even beyond the new end.
        if (!SetFilePointerEx(file_, here, nullptr, FILE_BEGIN) && SUCCEEDED(hr)) hr = LastErrorResult();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead != nullptr) pcbRead->QuadPart = 0;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
        if (pstm == nullptr) return STG_E_INVALIDPOINTER;
        uint8_t chunk[64 * 1024];
        uint64_t read_total = 0, written_total = 0;
        HRESULT hr = S_OK;
        while (read_total < cb.QuadPart) {
            uint64_t left = cb.QuadPart - read_total;
            // The comparison is made in 64 bits before the cast, so a very large cb is not
            // truncated. For cb = 100000 the loop asks for 65536 bytes and then 34464.
            ULONG want = left < sizeof(chunk) ? static_cast<ULONG>(left) : static_cast<ULONG>(sizeof(chunk));
            ULONG got = 0;
            hr = Read(chunk, want, &got);
            // Reading nothing means the end of the source, which ends the copy with S_OK even
            // though cb was not reached.
            if (FAILED(hr) || got == 0) break;
            read_total += got;
            ULONG put = 0;
            hr = pstm->Write(chunk, got, &put);
            written_total += put;
            // A short write also stops the copy without an error of its own; the caller sees it as
            // a written total below the read total. The source has by then moved past the whole
            // chunk.
            if (FAILED(hr) || put < got) break;
        }
        if (pcbRead != nullptr) pcbRead->QuadPart = read_total;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = written_total;
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        // STGM_READ has no bit of its own, so a read-only stream is recognised by the absence of
        // both write modes.
        if ((mode_ & (STGM_WRITE | STGM_READWRITE)) == 0) return S_OK;
        return FlushFileBuffers(file_) ? S_OK : LastErrorResult();
    }
    // Writes go straight to the file, so there is nothing held back to discard.
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
        if (grfStatFlag != STATFLAG_DEFAULT && grfStatFlag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        LARGE_INTEGER size;
        // Asked for before the caller's structure is cleared, so a failure here leaves that
        // structure untouched.
        if (!GetFileSizeEx(file_, &size)) return LastErrorResult();
        std::memset(pstatstg, 0, sizeof(*pstatstg));
        if (grfStatFlag == STATFLAG_DEFAULT) {
            // Counts the terminator too: a name of 5 units takes 12 bytes. The block comes from
            // CoTaskMemAlloc, and the caller frees it with CoTaskMemFree.
            size_t bytes = (name_.size() + 1) * sizeof(WCHAR);
            auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (name == nullptr) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(name, name_.c_str(), bytes);
            pstatstg->pwcsName = name;
        }
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
        pstatstg->grfMode = mode_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (ppstm != nullptr) *ppstm = nullptr;
        return E_NOTIMPL;
    }

private:
    KxRefCount<FileStream> refs_;
    HANDLE file_;
    // The path as the caller gave it, before any mapping to the host; Stat returns it.
    KxWideString name_;
    DWORD mode_;
};

}  // namespace

HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                                      IStream* pstmTemplate, IStream** ppstm) {
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    if (pszFile == nullptr || pstmTemplate != nullptr) return E_INVALIDARG;
    // The low two bits hold the access mode. They are compared as a number, not as flags, and the
    // value 3 is refused.
    DWORD access_bits = grfMode & 0x3;
    DWORD access;
    switch (access_bits) {
    case STGM_READ: access = GENERIC_READ; break;
    case STGM_WRITE: access = GENERIC_WRITE; break;
    case STGM_READWRITE: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return STG_E_INVALIDFLAG;
    }
    // STGM_CREATE takes priority and empties an existing file. Without it, fCreate decides whether
    // a missing file is made or reported as an error, and existing content is kept.
    DWORD disposition = (grfMode & STGM_CREATE) != 0 ? CREATE_ALWAYS : (fCreate ? OPEN_ALWAYS : OPEN_EXISTING);
    HANDLE file = CreateFileW(pszFile, access, FILE_SHARE_READ, nullptr, disposition,
                              dwAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : dwAttributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    try {
        *ppstm = new FileStream(file, KxWideString(pszFile), grfMode);
    } catch (const std::bad_alloc&) {
        // The stream was not built, so its destructor will not run and the handle has to be closed
        // here.
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

#endif
