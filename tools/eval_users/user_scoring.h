// Enrollment and scoring for the user-match evaluation, the way the device
// does it: the user "KXUSER" is trained into the base model with the
// library's own training (sml_get_user_model_size, sml_create_user_model),
// and a test recording is run through the detection engine with keyword
// search and user verification on (flags 15, keyword end detection, one
// search step per frame), as the library's keyword-and-user scan runs it,
// with the sensitivities given (the scan's 69 and 69 by default).
//
// Of each test recording two things are kept: the user score of the
// engine's decision (the verifier's mean log-likelihood ratio of the user's
// mixture against the reference over the keyword, in the pair thresholds'
// Q6 scale, read from the user hypothesis at the step where the decision is
// made, accepted or not), and the user confidence level the scan reports
// (the best over the recording, 0 … 99). A recording in which the keyword
// search never decides has no user score: it was rejected at the keyword
// stage.
#ifndef KXVEDRA_TOOLS_EVAL_USERS_USER_SCORING_H
#define KXVEDRA_TOOLS_EVAL_USERS_USER_SCORING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxeval {

inline constexpr char kEnrolledUser[] = "KXUSER";

struct Enrollment {
    uint32_t status = 0;              // the library's status; 0 when trained
    std::vector<uint8_t> model = {};  // the base model with the user trained in
    int16_t average_level = 0;        // the training's own confidence on noisy copies
};

Enrollment EnrollUser(const std::vector<uint8_t>& base_model, const std::string& phrase,
                      const std::vector<std::vector<int16_t>>& recordings);

struct UserTrial {
    std::optional<int32_t> user_score = {};  // Q6; empty: the keyword search made no decision
    int user_level = 0;                      // 0 … 99, as the scan reports it
    int keyword_level = 0;                   // best keyword level, 0 … 99
    bool accepted = false;                   // the engine accepted the user at its sensitivity
};

// The sensitivities (0 … 99) the engine is armed with. The library's scan
// uses 69 for both; a lower keyword sensitivity lets the keyword search
// decide on recordings it would reject, so that the user match can be
// measured on its own; a base model's config gives the levels a device
// judges an enrolled user's detections by (KEYWORD_CONF_LVL, USER_CONF_LVL).
inline constexpr int kDeviceKeywordSensitivity = 69;
inline constexpr int kDeviceUserSensitivity = 69;

struct EngineSensitivities {
    int keyword = kDeviceKeywordSensitivity;
    int user = kDeviceUserSensitivity;
};

// Scores a recording against an enrolled model. Throws std::runtime_error
// when the model has no trained pair of `phrase` and "KXUSER" or the engine
// refuses it.
class UserScorer {
public:
    UserScorer(const std::vector<uint8_t>& enrolled_model, const std::string& phrase,
               EngineSensitivities sensitivities = {});
    UserTrial Score(const std::vector<int16_t>& samples) const;

private:
    std::vector<uint8_t> model_;
    std::string phrase_;
    EngineSensitivities sensitivities_;
    uint32_t keyword_index_ = 0;
    uint32_t keyword_count_ = 0;
    uint32_t pair_ordinal_ = 0;
};

// The first keyword phrase of a model; throws std::runtime_error when the
// model does not parse.
std::string FirstKeywordPhrase(const std::vector<uint8_t>& model);

}  // namespace kxeval

#endif  // KXVEDRA_TOOLS_EVAL_USERS_USER_SCORING_H
