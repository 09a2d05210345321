/*
 * Carries the model tests between bytes and decoded handles and runs the library's two-step
 * operations. A DecodedModel owns both its bytes and its handle and decodes on construction; tests
 * then change the handle and write it back to new bytes. The strip, delete and merge helpers ask
 * for the result size, allocate exactly that many bytes and only then call the producer, so a
 * failed size call returns its status and leaves the result alone. ChainKeyword supplies keyword
 * descriptions from which such models are built.
 */
#include "tests/model_ops/model_ops_fixtures.h"

#include <stdexcept>

namespace kxtest {

// The bytes are moved into the member before decoding, because the view points into them. A failed
// decode throws, as gtest's ASSERT macros cannot be used in a constructor.
DecodedModel::DecodedModel(Blob bytes) : blob(std::move(bytes)), handle(SoundModelHandleCreate()) {
    if (handle == nullptr || SoundModelDecode(handle, blob.data(), uint32_t(blob.size())) != ModelStatus::Ok)
        throw std::runtime_error("fixture model does not decode");
}

DecodedModel::~DecodedModel() { SoundModelHandleDestroy(handle); }

static Blob WriteHandle(SoundModelHandle* handle) {
    Blob out(SoundModelWrittenSize(handle));
    if (SoundModelWrite(handle, out.data(), uint32_t(out.size())) != ModelStatus::Ok)
        throw std::runtime_error("model cannot be written");
    return out;
}

Blob DecodedModel::Write() const { return WriteHandle(handle); }
Blob FreshHandle::Write() const { return WriteHandle(handle); }

std::vector<uint16_t> Entries(const uint16_t* values, size_t count) {
    return values == nullptr ? std::vector<uint16_t>{} : std::vector<uint16_t>(values, values + count);
}

std::vector<uint16_t> GmmIndex(const DecodedModel& m) {
    return Entries(m.view().users.gmm_index, SoundModelTotals(&m.view()).gmm_entries);
}

std::vector<uint16_t> PairUserGmm(const DecodedModel& m) {
    return Entries(m.view().users.pair_user_gmm, m.view().info.pair_count);
}

SmlStatus StripModel(Blob model, Blob* result) {
    SmlModelBlob in = BlobOf(model);
    uint32_t size = 0;
    SmlStatus status = sml_get_stripped_model_size(&in, &size);
    if (status != SML_STATUS_SUCCESS) return status;
    result->assign(size, 0);
    SmlModelBlob out = BlobOf(*result);
    return sml_strip_model(&in, &out);
}

SmlStatus DeleteFromModel(Blob model, const char* keyword, const char* user, Blob* result) {
    SmlModelBlob in = BlobOf(model);
    uint32_t size = 0;
    SmlStatus status = sml_get_reduced_model_size(&in, keyword, user, &size);
    if (status != SML_STATUS_SUCCESS) return status;
    result->assign(size, 0);
    SmlModelBlob out = BlobOf(*result);
    return sml_delete_from_model(&in, keyword, user, &out);
}

SmlStatus MergeModels(std::vector<Blob> models, Blob* result) {
    std::vector<SmlModelBlob> blobs;
    for (Blob& m : models) blobs.push_back(BlobOf(m));
    std::vector<const SmlModelBlob*> list;
    // The addresses are taken in a second loop, since growing blobs could move its elements and
    // leave earlier pointers dangling.
    for (SmlModelBlob& b : blobs) list.push_back(&b);
    int32_t size = 0;
    SmlStatus status = sml_get_merged_model_size(uint32_t(list.size()), list.data(), &size);
    if (status != SML_STATUS_SUCCESS) return status;
    result->assign(size_t(size), 0);
    SmlModelBlob out = BlobOf(*result);
    return sml_merge_models(uint32_t(list.size()), list.data(), &out);
}

KeywordSpec ChainKeyword(const std::string& name, int states, bool lists) {
    KeywordSpec kw;
    kw.name = name;
    kw.acoustic_states.assign(size_t(states), AcousticStateSpec{.rows = 2, .values = {}});
    for (int i = 0; i < states; ++i) {
        SearchStateSpec s;
        s.acoustic_state = uint16_t(i);
        s.span_low = 1;
        s.span_high = uint8_t(2 + i % 3);
        s.entry = i == 0;
        if (i >= 1) s.predecessors.push_back(uint16_t(i - 1));
        if (lists && i >= 2) s.predecessors.push_back(uint16_t(i - 2));
        // There is one score per length in the span. For i = 2 the span is 1 to 2 + 2 % 3 = 4, so
        // d runs from 0 to 3 and the scores are 200 to 203.
        for (int d = 0; d <= s.span_high - s.span_low; ++d) s.duration_scores.push_back(int16_t(100 * i + d));
        kw.search_states.push_back(s);
    }
    return kw;
}

}  // namespace kxtest
