/*
 * Forwards an IStream to an inner stream and turns one chosen call into a failure or a short
 * transfer. Read, Write, Seek, SetSize and Stat first go through Fails, which advances the shared
 * counter calls_ and, on a match, records the kind in injected_. Read and Write then ask Shortens
 * about that same count. The counter is not reset anywhere, so call numbers run from the creation
 * of the wrapper. The wrapper starts with one reference and gives up its reference to the inner
 * stream when it is destroyed.
 */
#include "tests/support/failing_stream.h"

namespace kxtest {

const char* StreamCallName(StreamCall call) {
    switch (call) {
    case StreamCall::kNone: return "none";
    case StreamCall::kRead: return "Read";
    case StreamCall::kWrite: return "Write";
    case StreamCall::kSeek: return "Seek";
    case StreamCall::kSetSize: return "SetSize";
    case StreamCall::kStat: return "Stat";
    }
    // Reached only for a value outside the enumerators, since each named kind returns above.
    return "?";
}

HRESULT StreamFailureCode(StreamCall call) {
    switch (call) {
    case StreamCall::kRead: return STG_E_READFAULT;
    case StreamCall::kWrite: return STG_E_WRITEFAULT;
    case StreamCall::kSeek: return STG_E_SEEKERROR;
    case StreamCall::kSetSize: return STG_E_MEDIUMFULL;
    case StreamCall::kStat: return STG_E_ACCESSDENIED;
    // kNone maps to S_OK, so injected_code() reads as success until a call has been failed or
    // shortened.
    case StreamCall::kNone: break;
    }
    return S_OK;
}

FailingStream* FailingStream::Wrap(IStream* inner) { return new FailingStream(inner); }

FailingStream::FailingStream(IStream* inner) : inner_(inner) { inner_->AddRef(); }

FailingStream::~FailingStream() { inner_->Release(); }

// Must run exactly once per counted call, before Shortens, because it does the counting. The count
// is at least 1 when compared, so a fail_call_ of 0 never matches.
bool FailingStream::Fails(StreamCall kind) {
    ++calls_;
    if (calls_ != fail_call_) return false;
    injected_ = kind;
    return true;
}

// Compares without counting, so it relies on Fails having just numbered this call. When both
// settings name the same call, Fails returns first and the call fails.
bool FailingStream::Shortens(StreamCall kind) {
    if (calls_ != short_call_) return false;
    injected_ = kind;
    return true;
}

HRESULT STDMETHODCALLTYPE FailingStream::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
        *object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FailingStream::AddRef() { return static_cast<ULONG>(++references_); }

ULONG STDMETHODCALLTYPE FailingStream::Release() {
    // The new count is kept in a local because references_ is gone once the object deletes itself.
    const unsigned long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE FailingStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (Fails(StreamCall::kRead)) {
        if (pcbRead != nullptr) *pcbRead = 0;
        return StreamFailureCode(StreamCall::kRead);
    }
    // Takes half, but at least one byte fewer: 10 becomes 5, 2 becomes 1 and 1 becomes 0. A
    // request for 0 bytes cannot shrink, so it is passed on and leaves injected_ alone.
    if (cb != 0 && Shortens(StreamCall::kRead)) cb = cb / 2 < cb - 1 ? cb / 2 : cb - 1;
    return inner_->Read(pv, cb, pcbRead);
}

HRESULT STDMETHODCALLTYPE FailingStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (Fails(StreamCall::kWrite)) {
        if (pcbWritten != nullptr) *pcbWritten = 0;
        return StreamFailureCode(StreamCall::kWrite);
    }
    if (cb != 0 && Shortens(StreamCall::kWrite)) cb = cb / 2 < cb - 1 ? cb / 2 : cb - 1;
    return inner_->Write(pv, cb, pcbWritten);
}

HRESULT STDMETHODCALLTYPE FailingStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (Fails(StreamCall::kSeek)) return StreamFailureCode(StreamCall::kSeek);
    return inner_->Seek(dlibMove, dwOrigin, plibNewPosition);
}

HRESULT STDMETHODCALLTYPE FailingStream::SetSize(ULARGE_INTEGER libNewSize) {
    if (Fails(StreamCall::kSetSize)) return StreamFailureCode(StreamCall::kSetSize);
    return inner_->SetSize(libNewSize);
}

HRESULT STDMETHODCALLTYPE FailingStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                                ULARGE_INTEGER* pcbWritten) {
    // Passed on uncounted, so a CopyTo does not shift the numbers of later calls.
    return inner_->CopyTo(pstm, cb, pcbRead, pcbWritten);
}

HRESULT STDMETHODCALLTYPE FailingStream::Commit(DWORD grfCommitFlags) { return inner_->Commit(grfCommitFlags); }

HRESULT STDMETHODCALLTYPE FailingStream::Revert() { return inner_->Revert(); }

HRESULT STDMETHODCALLTYPE FailingStream::LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) {
    return inner_->LockRegion(libOffset, cb, dwLockType);
}

HRESULT STDMETHODCALLTYPE FailingStream::UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) {
    return inner_->UnlockRegion(libOffset, cb, dwLockType);
}

HRESULT STDMETHODCALLTYPE FailingStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (Fails(StreamCall::kStat)) return StreamFailureCode(StreamCall::kStat);
    return inner_->Stat(pstatstg, grfStatFlag);
}

HRESULT STDMETHODCALLTYPE FailingStream::Clone(IStream** ppstm) {
    // The output is cleared before failing, so a caller never sees a stale pointer.
    if (ppstm != nullptr) *ppstm = nullptr;
    return E_NOTIMPL;
}

}  // namespace kxtest
