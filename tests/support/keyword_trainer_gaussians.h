// The keyword trainer's Gaussians and mixture fits are the builder's
// (builder/gaussians.h); these are the names tests use for them.
#ifndef KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_GAUSSIANS_H
#define KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_GAUSSIANS_H

#include "builder/gaussians.h"

namespace kxtest {

using kxbuild::AdaptMeans;
using kxbuild::DiagonalGaussian;
using kxbuild::FeatureFromQ11;
using kxbuild::FeatureVector;
using kxbuild::FitGaussian;
using kxbuild::FitMixture;
using kxbuild::GaussianMixture;
using kxbuild::kFeatureDim;
using kxbuild::MixtureFitOptions;

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_KEYWORD_TRAINER_GAUSSIANS_H
