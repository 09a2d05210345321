// The keyword trainer's reference scoring is the builder's
// (builder/reference_search.h): rows, stored user mixtures and the reference
// keyword search, independent of the engine. These are the names tests use.
#ifndef KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_SCORING_H
#define KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_SCORING_H

#include "builder/reference_search.h"
#include "tests/support/keyword_trainer_gaussians.h"

namespace kxtest {

using kxbuild::ConstantRow;
using kxbuild::GaussianToRow;
using kxbuild::kRowLength;
using kxbuild::LargestRowCoefficient;
using kxbuild::LoadMixture;
using kxbuild::NormalisedFrame;
using kxbuild::ReferenceHypothesis;
using kxbuild::ReferenceKeywordTrack;
using kxbuild::ReferenceNetwork;
using kxbuild::ReferenceState;
using kxbuild::RowMixtureScore;
using kxbuild::RowValue;
using kxbuild::StoredMixture;
using kxbuild::StoredMixtureScoreQ4;
using kxbuild::StoreMixture;

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_SCORING_H
