#include "adapter/stored_model_check.h"

#include <cstdint>

#include "adapter/adapter_trace.h"
#include "sml/sml.h"
#include "store/configured_keywords.h"

namespace {

// One frame of silence: enough for the library to set the engine up from
// the model and run one step, too short to find any keyword.
constexpr uint32_t kProbeSamples = 160;

}  // namespace

HRESULT CheckStoredModelRuns(ModelDataStore& store, const BYTE* model, DWORD model_size, LANGID language) {
    SmlModelBlob blob = {const_cast<BYTE*>(model), model_size};
    SmlModelInfo* info = nullptr;
    char** phrases = nullptr;
    HRESULT status = GetKeywordPhrases(store.allocator(), &blob, &info, &phrases);
    if (status != S_OK) {
        AdapterTraceError("stored model of language 0x%04X: its keywords cannot be read (0x%08X)",
                          static_cast<unsigned>(language), static_cast<uint32_t>(status));
        return status == E_OUTOFMEMORY ? status : E_FAIL;
    }
    int16_t silence[kProbeSamples] = {};
    const SmlRecording recording = {silence, kProbeSamples};
    int32_t end_position = 0;
    // The keyword end scan answers found or not found once the engine ran
    // over the frame; any other answer means the engine was never set up.
    const SmlStatus scan = sml_get_keyword_end_position(&blob, phrases[0], &recording, &end_position);
    ReleaseModelNames(store.allocator(), info, phrases, nullptr);
    if (scan != SML_STATUS_SUCCESS && scan != SML_STATUS_KEYWORD_NOT_FOUND) {
        AdapterTraceError("stored model of language 0x%04X is corrupt: the engine cannot be set up from it (status %u)",
                          static_cast<unsigned>(language), static_cast<unsigned>(scan));
        return E_FAIL;
    }
    return S_OK;
}
