// Internal status values of the model layer. Everything below the library's
// call surface reports these; the sound model object turns them into the
// library's SmlStatus codes exactly once (ModelStatusToSml).
#ifndef KXVEDRA_MODEL_MODEL_STATUS_H
#define KXVEDRA_MODEL_MODEL_STATUS_H

#include <cstdint>

#include "model/sml_status.h"

enum class ModelStatus : int32_t {
    Ok = 0,
    Failure = 1,          // memory exhausted, unsupported version in dispatch, inconsistency
    NeedsVersion5 = 2,    // the operation needs a version-5 model
    UnknownField = 3,     // unknown field identifier
    CountMismatch = 5,    // element count does not fit the model's counts
    MissingArgument = 7,  // a required argument is missing; or zero threshold levels
    IndexOutOfRange = 8,
    StructuralFault = 9,  // the blob breaks the format
    OnlyKeyword = 11,     // the only keyword of a model cannot be deleted
    KeywordNotFound = 12,
    UserNotFound = 13,
    UserExists = 14,
    PairAlreadyTrained = 15,  // or a trained pair conflicts in a merge
    PairNotTrained = 16,
    KeywordTakesNoUserData = 17,
    KeywordConflict = 18,  // two models hold different keywords under one name
    MergeAddsNothing = 19,
};

// The one mapping from internal values to library status codes.
SmlStatus ModelStatusToSml(ModelStatus status);

#endif
