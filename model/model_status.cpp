/*
 * Translates the model layer's internal status values into library codes with a single switch.
 * Several internal values share one code, so the result cannot be mapped back, and any value
 * without a case becomes the general failure.
 */
#include "model/model_status.h"

SmlStatus ModelStatusToSml(ModelStatus status) {
    switch (status) {
    case ModelStatus::Ok: return SML_STATUS_SUCCESS;
    case ModelStatus::NeedsVersion5: return SML_STATUS_UNSUPPORTED_VERSION;
    case ModelStatus::MissingArgument:
    case ModelStatus::IndexOutOfRange: return SML_STATUS_BAD_ARGUMENT;
    case ModelStatus::OnlyKeyword: return SML_STATUS_ONLY_KEYWORD;
    case ModelStatus::KeywordNotFound: return SML_STATUS_KEYWORD_NOT_FOUND;
    case ModelStatus::UserNotFound: return SML_STATUS_USER_NOT_FOUND;
    case ModelStatus::PairAlreadyTrained: return SML_STATUS_PAIR_ALREADY_TRAINED;
    case ModelStatus::PairNotTrained: return SML_STATUS_PAIR_NOT_TRAINED;
    // Maps to code 19, not to 20, which is kept for creating a user model.
    case ModelStatus::KeywordTakesNoUserData: return SML_STATUS_KEYWORD_BOUND_TO_USER;
    case ModelStatus::KeywordConflict:
    case ModelStatus::MergeAddsNothing: return SML_STATUS_MERGE_CONFLICT;
    default: return SML_STATUS_FAILURE;  // 1, 3, 5, 9, 14 and anything unknown
    }
}
