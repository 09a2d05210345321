// One user-match evaluation over a set of speakers who share a base model:
// each speaker is enrolled on their enrollment recordings and then every
// speaker's model is tried with every speaker's test recordings: the
// speaker's own are the genuine trials, all others' the impostor trials.
//
// Equal error rates are computed three ways:
// - system: the user score, a recording without a keyword decision counting
//   as the lowest score (a genuine one a false reject, an impostor one a
//   correct reject), which is what a user of the device sees;
// - detected: the user score over the trials in which the keyword search
//   decided, the verifier alone;
// - level: the user confidence level (0 … 99) the scan reports, a trial
//   without decision having the level the engine published (0).
#ifndef KXVEDRA_TOOLS_EVAL_USERS_USER_MATCH_EVALUATION_H
#define KXVEDRA_TOOLS_EVAL_USERS_USER_MATCH_EVALUATION_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/eval_users/equal_error_rate.h"
#include "tools/eval_users/user_scoring.h"

namespace kxeval {

struct LabelledRecording {
    std::string name;              // what the reports show (file name or synthesis request)
    std::vector<int16_t> samples;  // 16 kHz mono, padded
};

struct SpeakerRecordings {
    std::string speaker;
    std::vector<LabelledRecording> enroll;
    std::vector<LabelledRecording> test;
};

struct Trial {
    std::string recording;
    std::string spoken_by;
    UserTrial result;
};

struct ErrorRateSet {
    std::optional<EqualErrorRate> system;
    std::optional<EqualErrorRate> detected;
    std::optional<EqualErrorRate> level;
};

// Counts of one side (genuine or impostor) of a set of trials.
struct TrialCounts {
    size_t trials = 0;
    size_t no_decision = 0;  // rejected at the keyword stage
    size_t accepted = 0;     // accepted by the engine at its own user sensitivity
};

struct SpeakerResult {
    std::string speaker;
    uint32_t enrollment_status = 0;  // the library's; the speaker is left out of the rates unless 0
    int16_t enrollment_level = 0;
    std::vector<Trial> genuine;
    std::vector<Trial> impostor;
    TrialCounts genuine_counts;
    TrialCounts impostor_counts;
    ErrorRateSet rates;
};

struct EvaluationResult {
    std::string name;    // e.g. "fsdd digit 7, fold 1"
    std::string phrase;  // the keyword the base model holds
    EngineSensitivities sensitivities;
    std::vector<SpeakerResult> speakers;
    TrialCounts genuine_counts;  // pooled over the enrolled speakers
    TrialCounts impostor_counts;
    ErrorRateSet pooled;
};

using EvaluationProgress = std::function<void(const std::string& message)>;

// Enrolls and scores every speaker, `jobs` speakers at a time, the engine
// armed with `sensitivities`.
EvaluationResult EvaluateUserMatch(const std::string& name, const std::vector<uint8_t>& base_model,
                                   const std::vector<SpeakerRecordings>& speakers, EngineSensitivities sensitivities,
                                   int jobs, const EvaluationProgress& progress);

// The rates of a set of genuine and impostor trials (the three kinds above).
ErrorRateSet RatesOf(const std::vector<const Trial*>& genuine, const std::vector<const Trial*>& impostor);

TrialCounts CountsOf(const std::vector<const Trial*>& trials);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_USER_MATCH_EVALUATION_H
