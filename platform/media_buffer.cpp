// The media buffer in memory, and the helper that fills one with samples.
#include <cstring>
#include <memory>
#include <new>

#include "platform/com_object.h"
#include "platform/media_foundation.h"

#if !defined(_WIN32)

namespace {

// A fixed-size byte block with a current length that says how much of it is in use. The length
// starts at 0 and stays at or below the maximum; writing through the locked pointer does not
// change it, so a writer calls SetCurrentLength afterwards.
class MemoryBuffer final : public IMFMediaBuffer {
public:
    MemoryBuffer(std::unique_ptr<BYTE[]> bytes, DWORD max_length) : bytes_(std::move(bytes)), max_length_(max_length) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const KxInterfaceRow rows[] = {{&IID_IUnknown, this}, {&IID_IMFMediaBuffer, this}};
        return KxQueryInterface(rows, riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

    // Locks nest; each Lock needs its Unlock.
    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (ppbBuffer == nullptr) return E_INVALIDARG;
        // Only counts, so that Unlock can refuse a call without a matching Lock; it does not keep
        // other callers out.
        locks_.fetch_add(1, std::memory_order_relaxed);
        *ppbBuffer = bytes_.get();
        if (pcbMaxLength != nullptr) *pcbMaxLength = max_length_;
        if (pcbCurrentLength != nullptr) *pcbCurrentLength = current_length_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Unlock() override {
        long held = locks_.load(std::memory_order_relaxed);
        // Decrements only while the count is above 0, which a plain subtraction could not ensure.
        // At 1 the first Unlock makes it 0 and the next answers MF_E_INVALIDREQUEST. If another
        // thread changes the count in between, the exchange fails, reloads held and the test runs
        // again.
        do {
            if (held <= 0) return MF_E_INVALIDREQUEST;
        } while (!locks_.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) return E_INVALIDARG;
        *pcbCurrentLength = current_length_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
        if (cbCurrentLength > max_length_) return E_INVALIDARG;
        current_length_ = cbCurrentLength;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
        if (pcbMaxLength == nullptr) return E_INVALIDARG;
        *pcbMaxLength = max_length_;
        return S_OK;
    }

private:
    KxRefCount<MemoryBuffer> refs_;
    std::unique_ptr<BYTE[]> bytes_;
    DWORD max_length_;
    DWORD current_length_ = 0;
    std::atomic<long> locks_{0};
};

}  // namespace

// A length of 0 is allowed: one byte is allocated so Lock has memory to point at, while the
// maximum length stays 0. If the object cannot be allocated, the bytes are freed by their
// unique_ptr.
HRESULT WINAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    // Zeroed, so that bytes beyond the current length are never stale.
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[cbMaxLength == 0 ? 1 : cbMaxLength]());
    if (bytes == nullptr) return E_OUTOFMEMORY;
    *ppBuffer = new (std::nothrow) MemoryBuffer(std::move(bytes), cbMaxLength);
    return *ppBuffer == nullptr ? E_OUTOFMEMORY : S_OK;
}

#endif

HRESULT KxCreateSampleBuffer(const int16_t* samples, size_t sample_count, IMFMediaBuffer** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = nullptr;
    if (samples == nullptr && sample_count > 0) return E_POINTER;
    // Keeps the byte count within a DWORD. The largest accepted count is 2147483647 samples, or
    // 4294967294 bytes; one more would wrap to 0.
    if (sample_count > 0xFFFFFFFFu / sizeof(int16_t)) return E_INVALIDARG;
    DWORD bytes = static_cast<DWORD>(sample_count * sizeof(int16_t));
    IMFMediaBuffer* created = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(bytes, &created);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    hr = created->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        if (bytes > 0) std::memcpy(data, samples, bytes);
        created->Unlock();
        // A new buffer has length 0 and would look empty to a reader. 480 samples give 960 bytes,
        // equal to the maximum and so accepted.
        hr = created->SetCurrentLength(bytes);
    }
    if (FAILED(hr)) {
        // The caller's pointer is still null here, so the half-built buffer is released rather
        // than handed over.
        created->Release();
        return hr;
    }
    *buffer = created;
    return S_OK;
}
