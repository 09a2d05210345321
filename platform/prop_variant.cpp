/*
 * Clears and duplicates PROPVARIANT values. Scalars live inside the variant; strings, class ids,
 * byte vectors and interface pointers refer to something outside it. The copy gives the
 * destination its own task-memory block or reference, which the clear later frees or releases, so
 * a new type has to be added to both switches. Types outside this set are refused.
 */
#include <cstring>

#include "platform/media_foundation.h"
#include "platform/task_memory.h"
#include "platform/wide_string.h"

#if !defined(_WIN32)

namespace {

bool IsScalar(VARTYPE type) {
    switch (type) {
    case VT_EMPTY:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL: return true;
    default: return false;
    }
}

}  // namespace

HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) return S_OK;
    switch (pvar->vt) {
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_VECTOR | VT_UI1: CoTaskMemFree(pvar->caub.pElems); break;
    case VT_UNKNOWN:
        if (pvar->punkVal != nullptr) pvar->punkVal->Release();
        break;
    default:
        // A refused type is left untouched, not reset.
        if (!IsScalar(pvar->vt)) return DISP_E_BADVARTYPE;
        break;
    }
    // Resetting to empty drops the freed pointer, so clearing the variant a second time does no
    // harm.
    PropVariantInit(pvar);
    return S_OK;
}

// The destination is overwritten without being cleared, so the caller must first clear anything it
// owns.
HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    // Scalars are complete after this. Pointers still alias the source until replaced below;
    // working on a local keeps the destination unchanged on every error return.
    PROPVARIANT copy = *pvarSrc;
    switch (pvarSrc->vt) {
    case VT_LPWSTR: {
        if (pvarSrc->pwszVal != nullptr) {
            size_t bytes = (KxWideLength(pvarSrc->pwszVal) + 1) * sizeof(WCHAR);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (copy.pwszVal == nullptr) return E_OUTOFMEMORY;
            std::memcpy(copy.pwszVal, pvarSrc->pwszVal, bytes);
        }
        break;
    }
    case VT_CLSID: {
        if (pvarSrc->puuid != nullptr) {
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (copy.puuid == nullptr) return E_OUTOFMEMORY;
            *copy.puuid = *pvarSrc->puuid;
        }
        break;
    }
    case VT_VECTOR | VT_UI1: {
        if (pvarSrc->caub.cElems > 0) {
            if (pvarSrc->caub.pElems == nullptr) return E_INVALIDARG;
            copy.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(pvarSrc->caub.cElems));
            if (copy.caub.pElems == nullptr) return E_OUTOFMEMORY;
            std::memcpy(copy.caub.pElems, pvarSrc->caub.pElems, pvarSrc->caub.cElems);
        } else {
            // An empty vector may still carry a pointer; keeping it would let both variants free
            // the same block.
            copy.caub.pElems = nullptr;
        }
        break;
    }
    case VT_UNKNOWN:
        if (copy.punkVal != nullptr) copy.punkVal->AddRef();
        break;
    default:
        if (!IsScalar(pvarSrc->vt)) return DISP_E_BADVARTYPE;
        break;
    }
    *pvarDest = copy;
    return S_OK;
}

#endif
