/*
 * Puts one keyword model into another through the sml library, first removing the keyword to be
 * replaced if the existing model has it. Both the removal and the merge ask the library for a
 * size, allocate that much, then let it fill the buffer. Models are copied into word-aligned
 * storage on the way in and out again at the end, so the caller's vectors stay unchanged. Any
 * library status that stops the work becomes a BuildError.
 */
#include "builder/keyword_merge.h"

#include <cstring>

#include "builder/build_model.h"
#include "sml/sml.h"

namespace kxbuild {
namespace {

// Model bytes in 4-byte aligned storage, as the decoder reads them.
struct AlignedModel {
    std::vector<uint32_t> words;
    // Length in bytes, which the rounded-up word count cannot give: a 10-byte model takes 3 words,
    // yet size stays 10.
    uint32_t size = 0;

    explicit AlignedModel(const std::vector<uint8_t>& bytes)
        : words((bytes.size() + 3) / 4), size(static_cast<uint32_t>(bytes.size())) {
        if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    explicit AlignedModel(uint32_t bytes) : words((bytes + 3) / 4), size(bytes) {}
    // The blob points into words, so it must not outlive this object or a reassignment of it.
    SmlModelBlob Blob() { return SmlModelBlob{reinterpret_cast<uint8_t*>(words.data()), size}; }
    std::vector<uint8_t> Bytes() const {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(words.data());
        return std::vector<uint8_t>(data, data + size);
    }
};

std::string StatusText(SmlStatus status) {
    switch (status) {
    case SML_STATUS_MERGE_CONFLICT:
        return "library status 8: the two models hold a keyword of one name with different data";
    case SML_STATUS_FAILURE: return "library status 1: the models differ in format or in settings a merge must share";
    default: return "library status " + std::to_string(status);
    }
}

}  // namespace

std::vector<uint8_t> MergeKeywordModels(const std::vector<uint8_t>& existing, const std::string& replaced,
                                        const std::vector<uint8_t>& added) {
    AlignedModel base(existing);
    SmlModelBlob base_blob = base.Blob();
    uint32_t reduced_size = 0;
    // The size query doubles as the test for presence: keyword-not-found skips the removal and
    // leaves base as it came.
    const SmlStatus sized = sml_get_reduced_model_size(&base_blob, replaced.c_str(), nullptr, &reduced_size);
    if (sized == SML_STATUS_SUCCESS) {
        // The folder's model has a keyword of this name: the new build takes its place.
        AlignedModel reduced(reduced_size);
        SmlModelBlob reduced_blob = reduced.Blob();
        const SmlStatus deleted = sml_delete_from_model(&base_blob, replaced.c_str(), nullptr, &reduced_blob);
        if (deleted != SML_STATUS_SUCCESS)
            throw BuildError("the folder's model: keyword \"" + replaced + "\" cannot be removed (" +
                             StatusText(deleted) + ")");
        // Takes the length the blob holds after the call, so that Bytes() and later blobs end
        // there.
        reduced.size = reduced_blob.size;
        base = reduced;
    } else if (sized != SML_STATUS_KEYWORD_NOT_FOUND) {
        throw BuildError("the folder's model: keyword \"" + replaced + "\" cannot be removed (" + StatusText(sized) +
                         ")");
    }
    AlignedModel other(added);
    // Takes a new blob from base, since the assignment above may have moved its storage and
    // changed its size.
    const SmlModelBlob blobs[2] = {base.Blob(), other.Blob()};
    const SmlModelBlob* const models[2] = {&blobs[0], &blobs[1]};
    int32_t merged_size = 0;
    SmlStatus status = sml_get_merged_model_size(2, models, &merged_size);
    // The size is signed here; a negative one would become a huge allocation in the cast below.
    if (status == SML_STATUS_SUCCESS && merged_size <= 0) status = SML_STATUS_FAILURE;
    if (status != SML_STATUS_SUCCESS) throw BuildError("the models cannot be merged (" + StatusText(status) + ")");
    AlignedModel merged(static_cast<uint32_t>(merged_size));
    SmlModelBlob merged_blob = merged.Blob();
    status = sml_merge_models(2, models, &merged_blob);
    if (status != SML_STATUS_SUCCESS) throw BuildError("the models cannot be merged (" + StatusText(status) + ")");
    merged.size = merged_blob.size;
    return merged.Bytes();
}

}  // namespace kxbuild
