// The feature frames the keyword search sees for a recording come from the
// builder (builder/features.h): the engine's front end and normaliser run in
// the engine's order. These are the names tests use.
#ifndef KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_FEATURES_H
#define KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_FEATURES_H

#include "builder/features.h"
#include "tests/support/keyword_trainer_scoring.h"

namespace kxtest {

using kxbuild::FramesCentredIn;
using kxbuild::FrameSpan;
using kxbuild::kTrainedNormaliserDecay;
using kxbuild::NormalisedFeatureKinds;
using kxbuild::NormalisedFeatures;
using kxbuild::NormalisedFeaturesOfBothKinds;
using kxbuild::RawFeatureFrames;

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_FEATURES_H
