/*
 * Trains a user into a keyword model and runs recordings through the detection engine to collect
 * the user score, the levels and the verdict. Enrollment asks the library for the size first, then
 * trains into a buffer of that size, and reports refusal as a status. A scorer looks up once where
 * its keyword and its user-keyword pair stand in the model's numbering, and uses these positions
 * for each recording. Scoring builds a new detector per call and leaves the scorer unchanged, so
 * one recording does not influence the next.
 */
#include "tools/eval_users/user_scoring.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/fixed_point.h"
#include "engine/voice_wakeup_detector.h"
#include "sml/sml.h"

namespace kxeval {

namespace {

constexpr uint8_t kFlagsKeywordAndUser = 15;
constexpr int kFrameSamples = 160;

// The blob borrows the vector's memory and must not outlive it. The cast is needed because the
// struct holds a non-const pointer; the blobs made here serve as inputs.
SmlModelBlob BlobOf(const std::vector<uint8_t>& model) {
    return SmlModelBlob{const_cast<uint8_t*>(model.data()), uint32_t(model.size())};
}

std::vector<std::string> Names(const std::vector<uint8_t>& model, bool users, uint16_t capacity) {
    if (capacity == 0) return {};
    // The buffers are created at full count before their addresses are taken, so the pointers stay
    // valid.
    std::vector<std::array<char, SML_NAME_BUFFER_SIZE>> buffers(capacity);
    std::vector<char*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    // Passes the capacity in and receives the number of names back.
    uint16_t count = capacity;
    const SmlModelBlob blob = BlobOf(model);
    const SmlStatus status = users ? sml_get_user_names(&blob, &count, pointers.data())
                                   : sml_get_keyword_phrases(&blob, &count, pointers.data());
    if (status != SML_STATUS_SUCCESS)
        throw std::runtime_error(std::string("reading the model's ") + (users ? "user names" : "keyword phrases") +
                                 " failed with status " + std::to_string(status));
    std::vector<std::string> names;
    // Stays within the buffers even if the count comes back larger than the capacity, and strnlen
    // bounds a name that fills its buffer without a terminator.
    for (uint16_t n = 0; n < count && n < capacity; ++n)
        names.emplace_back(buffers[n].data(), strnlen(buffers[n].data(), SML_NAME_BUFFER_SIZE));
    return names;
}

// The model info, released when this goes.
struct ModelInfo {
    explicit ModelInfo(const std::vector<uint8_t>& model) {
        const SmlModelBlob blob = BlobOf(model);
        // When this throws, the object was never completed and its destructor does not run, so the
        // release follows a successful parse alone. Copying is disabled because a copy would
        // release the same info twice.
        if (const SmlStatus status = sml_get_model_info(&blob, &info); status != SML_STATUS_SUCCESS)
            throw std::runtime_error("the model does not parse (status " + std::to_string(status) + ")");
    }
    ~ModelInfo() { sml_release_model_info(&info); }
    ModelInfo(const ModelInfo&) = delete;
    ModelInfo& operator=(const ModelInfo&) = delete;
    SmlModelInfo info{};
};

}  // namespace

std::string FirstKeywordPhrase(const std::vector<uint8_t>& model) {
    const ModelInfo info(model);
    const std::vector<std::string> phrases = Names(model, false, info.info.keyword_count);
    if (phrases.empty()) throw std::runtime_error("the model holds no keyword");
    return phrases.front();
}

Enrollment EnrollUser(const std::vector<uint8_t>& base_model, const std::string& phrase,
                      const std::vector<std::vector<int16_t>>& recordings) {
    Enrollment result;
    const SmlModelBlob in = BlobOf(base_model);
    uint32_t size = 0;
    // This size becomes the length of the training buffer. On a refusal the caller gets the status
    // and an empty model.
    result.status = sml_get_user_model_size(&in, phrase.c_str(), kEnrolledUser, &size);
    if (result.status != SML_STATUS_SUCCESS) return result;
    std::vector<SmlRecording> records;
    for (const auto& r : recordings) records.push_back({const_cast<int16_t*>(r.data()), uint32_t(r.size())});
    // A second pass, since pointers taken while `records` was still growing could be left
    // dangling.
    std::vector<const SmlRecording*> pointers;
    for (const SmlRecording& r : records) pointers.push_back(&r);
    std::vector<uint8_t> trained(size);
    SmlModelBlob out{trained.data(), size};
    result.status = sml_create_user_model(&in, phrase.c_str(), kEnrolledUser, nullptr, uint32_t(pointers.size()),
                                          pointers.data(), &out, &result.average_level);
    // The call updates out.size, and the buffer is resized to it. The model is filled in on
    // success only, so a nonzero status comes with an empty one.
    if (result.status == SML_STATUS_SUCCESS) {
        trained.resize(out.size);
        result.model = std::move(trained);
    }
    return result;
}

// Keeps its own copy of the model, which the detector is later pointed at, so the caller's vector
// may go. Clamping the sensitivities to 0 to 99 makes their later conversion to uint8_t lossless.
UserScorer::UserScorer(const std::vector<uint8_t>& enrolled_model, const std::string& phrase,
                       EngineSensitivities sensitivities)
    : model_(enrolled_model),
      phrase_(phrase),
      sensitivities_{std::clamp(sensitivities.keyword, 0, 99), std::clamp(sensitivities.user, 0, 99)} {
    const ModelInfo info(model_);
    const std::vector<std::string> phrases = Names(model_, false, info.info.keyword_count);
    // Asks for at least one name, so that a user count of 0 still reaches the library instead of
    // the early return in Names.
    const std::vector<std::string> users = Names(model_, true, std::max<uint16_t>(info.info.user_count, 1));
    const auto keyword = std::find(phrases.begin(), phrases.end(), phrase);
    const auto user = std::find(users.begin(), users.end(), std::string(kEnrolledUser));
    if (keyword == phrases.end()) throw std::runtime_error("the enrolled model has no keyword \"" + phrase + "\"");
    if (user == users.end()) throw std::runtime_error(std::string("the enrolled model has no user ") + kEnrolledUser);
    keyword_index_ = uint32_t(keyword - phrases.begin());
    keyword_count_ = info.info.keyword_count;
    const uint32_t user_index = uint32_t(user - users.begin());
    // Pairs are numbered user by user and, within a user, keyword by keyword.
    uint32_t ordinal = 0;
    bool found = false;
    for (uint32_t u = 0; u < info.info.user_count && !found; ++u) {
        for (uint32_t k = 0; k < info.info.keyword_count; ++k) {
            // An untrained combination takes no number, so the ordinal is not simply user times
            // keyword count plus keyword.
            if (info.info.user_keyword_flags[u][k] == 0) continue;
            if (u == user_index && k == keyword_index_) {
                found = true;
                break;
            }
            ++ordinal;
        }
    }
    if (!found) throw std::runtime_error(std::string(kEnrolledUser) + " is not trained for \"" + phrase + "\"");
    pair_ordinal_ = ordinal;
}

// Feeds the recording frame by frame, drains what the detector still holds and keeps the best
// values seen. Without a decision the user score stays empty, while the levels can still be set.
UserTrial UserScorer::Score(const std::vector<int16_t>& samples) const {
    VoiceWakeupDetector detector;
    VoiceWakeupInitParams params;
    params.model = model_.data();
    params.model_size = uint32_t(model_.size());
    params.flags = kFlagsKeywordAndUser;
    params.user_sensitivity = uint8_t(sensitivities_.user);
    params.end_detection_mask = 1;
    // Declared outside the condition because `params` keeps its address, which has to stay valid
    // until Initialize has run.
    const KeywordSensitivityOverride keyword{phrase_.c_str(), uint8_t(sensitivities_.keyword)};
    if (sensitivities_.keyword != kDefaultKeywordSensitivity) {
        params.override_count = 1;
        params.overrides = &keyword;
    }
    if (const int status = detector.Initialize(params); status != kDetectorOk)
        throw std::runtime_error("the engine refuses the enrolled model (status " + std::to_string(status) + ")");
    detector.SetStepsPerFrame(1);

    UserTrial trial;
    // The levels list the keywords first and then the pairs: with 2 keywords, pair 2 is at index
    // 4.
    const uint32_t entry = keyword_count_ + pair_ordinal_;
    // After each completed step: the published levels, and the user
    // hypothesis, which holds a score only at the step that decided.
    auto observe = [&](const VoiceWakeupResult& result) {
        if (result.levels != nullptr && entry < result.level_count) {
            trial.keyword_level = std::max<int>(trial.keyword_level, result.levels[keyword_index_]);
            trial.user_level = std::max<int>(trial.user_level, result.levels[entry]);
        }
        const VoiceWakeupEngine* engine = detector.engine();
        // Checked after the levels, so those are still recorded when there is no hypothesis to
        // read.
        if (engine == nullptr || pair_ordinal_ >= engine->entry_count) return;
        const UserHypothesis& hypothesis = engine->users[pair_ordinal_];
        // The minimum value marks a step without a score. Skipping it keeps `user_score` empty
        // instead of storing the marker as a very low score.
        if (hypothesis.score == fx::MIN_16) return;
        // Several decisions in one recording leave the highest score, so -120 followed by 40 gives
        // 40. Acceptance is sticky and may stem from a different decision than that score.
        trial.user_score = std::max<int32_t>(trial.user_score.value_or(fx::MIN_16), hypothesis.score);
        trial.accepted = trial.accepted || hypothesis.accepted != 0;
    };
    // Whole frames of 160 samples (10 ms) are fed and a remainder is dropped: 1000 samples make 6
    // frames and leave out 40.
    const size_t frames = samples.size() / kFrameSamples;
    // A return of 0 means that a step completed and there is a result to observe. After the last
    // frame, calls without samples continue until the detector has no further step to report.
    for (size_t f = 0; f < frames; ++f) {
        if (detector.Process(samples.data() + f * kFrameSamples, kFrameSamples) == 0) observe(detector.GetResult());
    }
    while (detector.Process(nullptr, 0) == 0) observe(detector.GetResult());
    // The closing result passes through the same observer, so a decision made at the very end
    // still counts.
    observe(detector.Finish());
    return trial;
}

}  // namespace kxeval
