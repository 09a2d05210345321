// SoundModel: the object through which the library works on a model. It
// owns a private copy of the parsed blob and the decoded handle whose view
// points into that copy, so the caller's buffer is never read after parse
// and never written. Every result that comes from the model layer is mapped
// to a library status code here, once (ModelStatusToSml).
//
// Lifecycle: constructed (empty version-5 handle) -> parsed, or filled by
// copy_from / merge -> edited -> written -> destroyed. After a failed parse
// only another parse or destruction is allowed.
//
// The edit operations strip, merge, delete_* and add_* are defined in
// model/sound_model_edits.cpp on top of the model operations of
// model/model_extend.h, model_delete.h, model_strip.h and model_merge.h.
#ifndef KXVEDRA_MODEL_SOUND_MODEL_H
#define KXVEDRA_MODEL_SOUND_MODEL_H

#include <cstdint>
#include <vector>

#include "model/sound_model_format.h"
#include "model/sound_model_handle.h"
#include "model/sml_status.h"

// The library's common object base: its only virtual operation is the
// destructor.
class LibraryObject {
public:
    virtual ~LibraryObject() = default;
};

// Real-valued form of one mixture of the user mixture section: per component
// a constant (stored / 16), and feature_dim mean (stored / 2048) and
// precision (stored / 128) values, component-major without padding.
struct MixtureValues {
    uint32_t component_count = 0;
    uint32_t feature_dim = 0;
    std::vector<float> weights{};     // component_count
    std::vector<float> means{};       // component_count * feature_dim
    std::vector<float> precisions{};  // component_count * feature_dim
};

class SoundModel final : public LibraryObject {
public:
    SoundModel();
    ~SoundModel() override;
    SoundModel(const SoundModel&) = delete;
    SoundModel& operator=(const SoundModel&) = delete;

    // Discards the current handle and copy, copies `size` bytes of `blob`
    // and decodes the copy. 2 when no handle can be created (or the blob is
    // null with a non-zero size), 6 when the format_version is not 5
    // (decoded or not), else the mapped decode status.
    SmlStatus Parse(const uint8_t* blob, uint32_t size);

    // Replaces this object's model by a deep copy of `other`'s, independent
    // of `other`'s blob. 2 when no handle can be created.
    SmlStatus CopyFrom(const SoundModel& other);

    // Byte size of the blob that write produces (12 + body size).
    uint32_t WrittenSize() const;
    // Writes into `out`, which must hold exactly WrittenSize() bytes.
    SmlStatus Write(uint8_t* out, uint32_t out_size);

    // Model edits (model/sound_model_edits.cpp).
    SmlStatus Strip();
    SmlStatus Merge(const SoundModel& a, const SoundModel& b);
    SmlStatus DeleteKeyword(const char* keyword);
    SmlStatus DeleteUser(const char* user);
    SmlStatus DeletePair(const char* keyword, const char* user);
    SmlStatus AddUser(const char* user);
    SmlStatus AddPair(const char* keyword, const char* user);

    // Queries. Counts read 0 for a handle that is not version 5.
    uint16_t KeywordCount() const;
    uint16_t UserCount() const;
    uint16_t PairCount() const;
    uint16_t UserLevelCount() const;
    SmlStatus KeywordName(int32_t index, char name[kNameBufferSize]) const;
    SmlStatus UserName(int32_t index, char name[kNameBufferSize]) const;
    int32_t KeywordIndex(const char* name) const;              // -1 when absent
    int32_t UserIndex(const char* name) const;                 // -1 when absent
    int32_t KeywordTakesNoUserData(int32_t keyword) const;     // bit (keyword mod 64) of the mask
    int32_t LacksBackgroundMixtures() const;                   // 0 when the test cannot be made
    int32_t PairOrdinal(int32_t keyword, int32_t user) const;  // -1 when untrained or out of range
    int32_t PairTrained(int32_t keyword, int32_t user) const;  // 1 or 0
    uint16_t KeywordParameter(int32_t keyword) const;          // keyword_param_a; 0 out of range
    // Copies the keyword's 32-byte UserScoreStats record (zeros out of range).
    void UserScoreStatistics(int32_t keyword, UserScoreStats* stats) const;

    // Mixture g in real values, and back in place (x 16, x 2048, x 128,
    // rounded half away from zero, saturated). The values given back must
    // have the mixture's component count and feature_dim. 1 on a bad index
    // or shape, 6 for a model that is not version 5.
    SmlStatus GetMixture(uint32_t gmm, MixtureValues* values) const;
    SmlStatus SetMixture(uint32_t gmm, const MixtureValues& values);

    // The two mixtures of a trained pair: first = pair_user_gmm[d], second =
    // gmm_index[d]. 3 keyword not found, 4 user not found, 5 pair not
    // trained in user_presence and gmm_presence, 1 ordinal or mixture index
    // unusable.
    SmlStatus GetPairMixtures(const char* keyword, const char* user, MixtureValues* first, MixtureValues* second) const;
    SmlStatus SetPairMixtures(const char* keyword, const char* user, const MixtureValues& first,
                              const MixtureValues& second);

    // Replaces row `ordinal` of pair_thresholds with values x 64 (rounded,
    // saturated); `count` must be user_level_count. 2 for a bad ordinal or
    // count, 1 when memory runs out.
    SmlStatus SetPairThresholds(int32_t ordinal, const float* values, uint32_t count);

    // The decoded model, for the model operations and the engine.
    const SoundModelHandle* Handle() const { return handle_; }
    SoundModelHandle* MutableHandle() { return handle_; }
    // Takes ownership of `handle` (a model built by an operation), dropping
    // the current handle and blob copy.
    void AdoptHandle(SoundModelHandle* handle);

private:
    void Release();
    bool IsVersion5() const;

    SoundModelHandle* handle_ = nullptr;
    uint8_t* blob_copy_ = nullptr;
    uint32_t blob_size_ = 0;
};

#endif
