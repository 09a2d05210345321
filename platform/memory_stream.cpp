// The stream in memory: a growable byte array with a seek position. Clones
// share the array and keep their own position, as on the platform.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/com_object.h"
#include "platform/stream.h"
#include "platform/task_memory.h"

#if !defined(_WIN32)

namespace {

typedef std::vector<uint8_t> Bytes;

// The array is shared between a stream and its clones, so a write or resize through one shows in
// all of them, while each keeps its own position. A position can therefore lie past the end,
// either by seeking there or because a clone shrank the array, and the methods have to allow for
// that.
class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::shared_ptr<Bytes> bytes, uint64_t position = 0)
        : bytes_(std::move(bytes)), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const KxInterfaceRow rows[] = {{&IID_IUnknown, this}, {&IID_ISequentialStream, this}, {&IID_IStream, this}};
        return KxQueryInterface(rows, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

    // Reaching the end is not an error: the call returns S_OK with a smaller count. With 10 bytes,
    // position 8 and a request for 5, it copies 2 and moves to 10; the next read gives 0.
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead != nullptr) *pcbRead = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        ULONG count = 0;
        // Without this test a position past the end would make the unsigned subtraction wrap to a
        // huge count.
        if (position_ < bytes_->size()) {
            uint64_t left = bytes_->size() - position_;
            count = left < cb ? static_cast<ULONG>(left) : cb;
            std::memcpy(pv, bytes_->data() + position_, count);
            position_ += count;
        }
        if (pcbRead != nullptr) *pcbRead = count;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        if (pv == nullptr) return STG_E_INVALIDPOINTER;
        // Returns before the resize, so an empty write never extends the stream, even with the
        // position past the end.
        if (cb == 0) return S_OK;
        uint64_t end = position_ + cb;
        if (end > bytes_->size()) {
            // Growing also fills any gap with zeros: with 4 bytes, position 6 and 2 bytes to
            // write, the size becomes 8 and bytes 4 and 5 are zero. If growing fails, the position
            // is unchanged.
            HRESULT hr = Resize(end);
            if (FAILED(hr)) return hr;
        }
        // data() is fetched after the resize, because growing may move the array.
        std::memcpy(bytes_->data() + position_, pv, cb);
        position_ = end;
        if (pcbWritten != nullptr) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        int64_t base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(bytes_->size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        int64_t move = dlibMove.QuadPart;
        // Refuses a target below zero or above INT64_MAX, leaving the position alone. Negating
        // move + 1 rather than move avoids overflow for INT64_MIN. From base 5, a move of -5 gives
        // 4 >= 5, false, and lands on 0; -6 gives 5 >= 5 and is refused. A target past the end is
        // allowed.
        if ((move < 0 && -(move + 1) >= base) || (move > 0 && move > INT64_MAX - base)) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(base + move);
        if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    // The position is not adjusted, so after shrinking it may lie past the end. Bytes added by
    // growing are zero.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override { return Resize(libNewSize.QuadPart); }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead != nullptr) pcbRead->QuadPart = 0;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
        if (pstm == nullptr) return STG_E_INVALIDPOINTER;
        uint64_t available = position_ < bytes_->size() ? bytes_->size() - position_ : 0;
        // Fixed before the first write, so a copy into this same stream does not chase the bytes
        // it appends. A count larger than the rest simply means the rest.
        uint64_t wanted = cb.QuadPart < available ? cb.QuadPart : available;
        uint64_t written = 0;
        HRESULT hr = S_OK;
        // Through a copy: the target may be this stream (or a clone of it),
        // whose bytes move when it grows.
        uint8_t chunk_bytes[64 * 1024];
        // Writing into this same stream moves position_, so the source offset is worked out from
        // this saved start instead.
        const uint64_t start = position_;
        while (written < wanted) {
            uint64_t left = wanted - written;
            ULONG chunk =
                left > sizeof(chunk_bytes) ? static_cast<ULONG>(sizeof(chunk_bytes)) : static_cast<ULONG>(left);
            // data() is asked for on every pass, since the previous Write may have moved the
            // array.
            std::memcpy(chunk_bytes, bytes_->data() + start + written, chunk);
            ULONG put = 0;
            hr = pstm->Write(chunk_bytes, chunk, &put);
            written += put;
            // A short write ends the copy even without an error; the caller sees it as a written
            // count below the read count.
            if (FAILED(hr) || put < chunk) break;
        }
        position_ = start + wanted;
        if (pcbRead != nullptr) pcbRead->QuadPart = wanted;
        if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
        return FAILED(hr) ? hr : S_OK;
    }

    // Writes reach the array at once, so there is nothing to commit, and Revert succeeds without
    // discarding anything.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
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
        // Clearing the record leaves the name pointer null for both accepted flags, so the caller
        // has no name to free.
        std::memset(pstatstg, 0, sizeof(*pstatstg));
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = bytes_->size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    // The clone starts at the current position and shares ownership of the array, which lives
    // until the last stream over it is gone.
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
        *ppstm = new (std::nothrow) MemoryStream(bytes_, position_);
        return *ppstm == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    HRESULT Resize(uint64_t size) {
        // Checked before the cast, which could otherwise cut a 64-bit size where size_t is
        // narrower. The exceptions are turned into result codes because none may cross the COM
        // interface.
        if (size > bytes_->max_size()) return STG_E_MEDIUMFULL;
        try {
            bytes_->resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    KxRefCount<MemoryStream> refs_;
    std::shared_ptr<Bytes> bytes_;
    uint64_t position_;
};

// Copies the initial bytes, so the caller may free its buffer afterwards. A null pointer or a zero
// size gives an empty stream. Ordinary `new` is used so that one handler covers the array and the
// stream object; failure returns null.
IStream* NewMemoryStream(const BYTE* init, size_t size) {
    try {
        auto bytes = std::make_shared<Bytes>();
        if (init != nullptr && size > 0) bytes->assign(init, init + size);
        return new MemoryStream(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm) {
    if (ppstm == nullptr) return E_INVALIDARG;
    *ppstm = nullptr;
    // Streams over caller-provided global memory are not offered here.
    if (hGlobal != nullptr) return E_INVALIDARG;
    *ppstm = NewMemoryStream(nullptr, 0);
    return *ppstm == nullptr ? E_OUTOFMEMORY : S_OK;
}

IStream* WINAPI SHCreateMemStream(const BYTE* pInit, UINT cbInit) { return NewMemoryStream(pInit, cbInit); }

#endif
