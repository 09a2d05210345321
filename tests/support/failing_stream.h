// An IStream wrapper that fails on request: it forwards every call to the
// stream it wraps, numbers the calls of Read, Write, Seek, SetSize and Stat
// together, and makes a chosen call fail with the code of its kind, or
// transfer fewer bytes than asked (Read and Write) while reporting success.
//
//   FailingStream* stream = FailingStream::Wrap(memory_stream);
//   stream->FailCall(3);           // the third call fails
//   HRESULT hr = Operation(stream);
//   EXPECT_EQ(hr, stream->injected_code());
//   stream->Release();
#ifndef KXVEDRA_TESTS_SUPPORT_FAILING_STREAM_H
#define KXVEDRA_TESTS_SUPPORT_FAILING_STREAM_H

#include "platform/stream.h"

namespace kxtest {

enum class StreamCall { kNone, kRead, kWrite, kSeek, kSetSize, kStat };

const char* StreamCallName(StreamCall call);
// The code the wrapper fails a call of this kind with.
HRESULT StreamFailureCode(StreamCall call);

class FailingStream final : public IStream {
public:
    // A wrapper holding one reference to `inner`; the caller owns the one
    // reference returned.
    static FailingStream* Wrap(IStream* inner);

    // Fails call `n` (1-based over the five counted kinds); 0 turns it off.
    void FailCall(long n) { fail_call_ = n; }
    // Makes call `n` transfer half the bytes (at least one fewer) with S_OK
    // when it is a Read or Write; other kinds run unchanged.
    void ShortenCall(long n) { short_call_ = n; }
    long calls() const { return calls_; }
    // The kind of call that was failed or shortened, kNone before.
    StreamCall injected_call() const { return injected_; }
    HRESULT injected_code() const { return StreamFailureCode(injected_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) override;
    HRESULT STDMETHODCALLTYPE Revert() override;
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override;

private:
    explicit FailingStream(IStream* inner);
    ~FailingStream();
    // Counts a call; true when it is the one to fail.
    bool Fails(StreamCall kind);
    bool Shortens(StreamCall kind);

    IStream* inner_;
    unsigned long references_ = 1;
    long calls_ = 0;
    long fail_call_ = 0;
    long short_call_ = 0;
    StreamCall injected_ = StreamCall::kNone;
};

}  // namespace kxtest

#endif
