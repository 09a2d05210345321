/*
 * Asks the library how large the model will be after the deletion, has it write the result into a
 * second block, then swaps that block into the caller's model.
 */
#include "adapter/model_reduction.h"

#include <cstdint>

#include "adapter/adapter_trace.h"
#include "sml/sml.h"

HRESULT ReduceModel(ModelDataStore& store, AdapterBlock& model, const char* keyword, const char* user) {
    const SmlModelBlob in = {model.get(), model.size()};
    uint32_t size = 0;
    SmlStatus status = sml_get_reduced_model_size(&in, keyword, user, &size);
    // Checked before allocating: for a 1000-byte model, a reported size of 0 or 1200 is refused.
    if (status != SML_STATUS_SUCCESS || size == 0 || size > model.size()) {
        AdapterTraceError("ReduceModel: deleting keyword \"%.199s\" user \"%.199s\": status %u, %lu of %lu bytes",
                          keyword != nullptr ? keyword : "", user != nullptr ? user : "", static_cast<unsigned>(status),
                          static_cast<unsigned long>(size), static_cast<unsigned long>(model.size()));
        return E_FAIL;
    }
    AdapterBlock reduced(store);
    if (!reduced.Allocate(size)) return E_OUTOFMEMORY;
    SmlModelBlob out = {reduced.get(), size};
    status = sml_delete_from_model(&in, keyword, user, &out);
    if (status != SML_STATUS_SUCCESS) {
        AdapterTraceError("ReduceModel: sml_delete_from_model failed with status %u", static_cast<unsigned>(status));
        return E_FAIL;
    }
    // The length comes from out, which the library received by pointer. Early returns never get
    // here, so the old model survives them.
    model.Reset(reduced.Release(), out.size);
    return S_OK;
}
