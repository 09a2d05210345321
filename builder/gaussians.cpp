/*
 * Scores feature frames against diagonal Gaussians and mixtures, and fits those models to frames.
 * FitMixture thins its input, seeds centres, refines them by k-means, turns the clusters into
 * Gaussians with FitGaussian and then runs EM; AdaptMeans makes a single pass that moves the means
 * alone. Both accumulate component posteriors through a ScoringCache taken from the mixture before
 * it changes. Densities stay in the log domain until they are normalised, because products over 39
 * dimensions can leave the range of a double. Variances must be positive wherever a density is
 * computed.
 */
#include "builder/gaussians.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "builder/seeded_random.h"

namespace kxbuild {
namespace {

const double kLogTwoPi = std::log(2.0 * std::numbers::pi);

double SquaredDistance(const FeatureVector& a, const FeatureVector& b) {
    double sum = 0.0;
    for (int d = 0; d < kFeatureDim; ++d) sum += (a[d] - b[d]) * (a[d] - b[d]);
    return sum;
}

// Taking out the largest term before exponentiating keeps very negative values from all
// underflowing to zero. For -1000 and -1000 the shifted sum is 2, so the result is -1000 + log 2,
// about -999.31. An empty list gives minus infinity.
double LogSumExp(const std::vector<double>& values) {
    double top = -std::numeric_limits<double>::infinity();
    for (double v : values) top = std::max(top, v);
    if (!std::isfinite(top)) return top;
    double sum = 0.0;
    for (double v : values) sum += std::exp(v - top);
    return top + std::log(sum);
}

// A mixture's per-component constants, computed once per pass: log weight
// plus the normalising term, and the precisions.
struct ScoringCache {
    std::vector<double> constant;
    std::vector<FeatureVector> precision;
    // The cache is a snapshot: once a weight or variance changes it no longer matches the mixture,
    // so FitMixture builds a new one per EM iteration. The 1e-300 floor keeps the log of a zero
    // weight finite.
    explicit ScoringCache(const GaussianMixture& mixture) {
        for (const DiagonalGaussian& g : mixture.components) {
            double c = std::log(std::max(g.weight, 1e-300)) - 0.5 * kFeatureDim * kLogTwoPi;
            FeatureVector p{};
            for (int d = 0; d < kFeatureDim; ++d) {
                c -= 0.5 * std::log(g.variance[d]);
                p[d] = 1.0 / g.variance[d];
            }
            constant.push_back(c);
            precision.push_back(p);
        }
    }
};

// Posterior of each component for x; returns the log-likelihood.
double Posteriors(const GaussianMixture& mixture, const ScoringCache& cache, const FeatureVector& x,
                  std::vector<double>& gamma) {
    gamma.resize(mixture.components.size());
    for (size_t c = 0; c < mixture.components.size(); ++c) {
        const FeatureVector& mean = mixture.components[c].mean;
        const FeatureVector& precision = cache.precision[c];
        double sum = 0.0;
        for (int d = 0; d < kFeatureDim; ++d) {
            const double diff = x[d] - mean[d];
            sum += diff * diff * precision[d];
        }
        // At this point gamma holds log(weight x density); the lines below turn these values into
        // shares that sum to one.
        gamma[c] = cache.constant[c] - 0.5 * sum;
    }
    const double total = LogSumExp(gamma);
    for (double& v : gamma) v = std::exp(v - total);
    return total;
}

// Every `stride`-th frame when a fit is capped, all of them otherwise.
std::vector<FeatureVector> Thinned(const std::vector<FeatureVector>& frames, size_t cap) {
    if (cap == 0 || frames.size() <= cap) return frames;
    std::vector<FeatureVector> out;
    out.reserve(cap);
    // Spreads the picks over the whole input: 10 frames with a cap of 4 give indices 0, 2, 5 and
    // 7.
    for (size_t i = 0; i < cap; ++i) out.push_back(frames[i * frames.size() / cap]);
    return out;
}

// k-means++ seeding: a frame is drawn with probability proportional to its squared distance from
// the nearest centre so far. Frames must not be empty, since the first draw takes a remainder by
// their count. The same seed and frames give the same centres.
std::vector<FeatureVector> SeedCentres(const std::vector<FeatureVector>& frames, int count, uint64_t seed) {
    FitRandom random(seed);
    std::vector<FeatureVector> centres;
    centres.push_back(frames[random.NextBits() % frames.size()]);
    std::vector<double> nearest(frames.size(), std::numeric_limits<double>::max());
    while (static_cast<int>(centres.size()) < count) {
        double total = 0.0;
        for (size_t i = 0; i < frames.size(); ++i) {
            // Comparing with the newest centre is enough, as nearest already holds the minimum
            // over the earlier ones.
            nearest[i] = std::min(nearest[i], SquaredDistance(frames[i], centres.back()));
            total += nearest[i];
        }
        if (total <= 0.0) break;  // every frame sits on a centre already
        double pick = random.Uniform() * total;
        // The last frame is the fallback when rounding leaves pick at or above zero after the
        // walk. With distances 0, 3, 1 and a draw of 0.5, pick goes 2, 2, -1 and frame 1 is
        // chosen; a frame at distance 0 cannot turn pick negative.
        size_t chosen = frames.size() - 1;
        for (size_t i = 0; i < frames.size(); ++i) {
            pick -= nearest[i];
            if (pick < 0.0) {
                chosen = i;
                break;
            }
        }
        centres.push_back(frames[chosen]);
    }
    return centres;
}

}  // namespace

FeatureVector FeatureFromQ11(const int16_t* frame_q11) {
    FeatureVector x{};
    // Q11 has 11 fraction bits, so 2048 becomes 1.0 and -1024 becomes -0.5.
    for (int d = 0; d < kFeatureDim; ++d) x[d] = frame_q11[d] / 2048.0;
    return x;
}

double DiagonalGaussian::LogDensity(const FeatureVector& x) const {
    double sum = -0.5 * kFeatureDim * kLogTwoPi;
    for (int d = 0; d < kFeatureDim; ++d) {
        const double diff = x[d] - mean[d];
        sum -= 0.5 * (std::log(variance[d]) + diff * diff / variance[d]);
    }
    return sum;
}

double GaussianMixture::LogLikelihood(const FeatureVector& x) const {
    std::vector<double> terms;
    terms.reserve(components.size());
    for (const DiagonalGaussian& g : components)
        terms.push_back(std::log(std::max(g.weight, 1e-300)) + g.LogDensity(x));
    return LogSumExp(terms);
}

// Never above LogLikelihood, apart from rounding, and at most log(number of components) below it:
// two equal terms of -50 give -50 here and about -49.31 there.
double GaussianMixture::BestComponentLogLikelihood(const FeatureVector& x) const {
    double best = -std::numeric_limits<double>::infinity();
    for (const DiagonalGaussian& g : components)
        best = std::max(best, std::log(std::max(g.weight, 1e-300)) + g.LogDensity(x));
    return best;
}

DiagonalGaussian FitGaussian(const std::vector<FeatureVector>& frames, double variance_floor) {
    DiagonalGaussian g;
    // Variances start at zero in the struct, which LogDensity cannot take the log of or divide by.
    // With no frames the result is therefore a zero-mean, unit-variance Gaussian.
    g.variance.fill(1.0);
    if (frames.empty()) return g;
    const double n = static_cast<double>(frames.size());
    for (const FeatureVector& x : frames) {
        for (int d = 0; d < kFeatureDim; ++d) g.mean[d] += x[d] / n;
    }
    for (int d = 0; d < kFeatureDim; ++d) {
        double sum = 0.0;
        for (const FeatureVector& x : frames) sum += (x[d] - g.mean[d]) * (x[d] - g.mean[d]);
        // Divides by n, not n - 1: values 1 and 3 give mean 2 and variance 1. A single frame has
        // zero variance and gets the floor.
        g.variance[d] = std::max(variance_floor, sum / n);
    }
    return g;
}

GaussianMixture FitMixture(const std::vector<FeatureVector>& all_frames, const MixtureFitOptions& options) {
    const std::vector<FeatureVector> frames = Thinned(all_frames, options.max_frames);
    GaussianMixture mixture;
    if (frames.empty()) {
        mixture.components.push_back(FitGaussian(frames, options.variance_floor));
        return mixture;
    }
    std::vector<FeatureVector> centres = SeedCentres(frames, std::max(1, options.components), options.seed);
    // k-means passes give EM a sensible start.
    std::vector<size_t> owner(frames.size(), 0);
    for (int pass = 0; pass < 8; ++pass) {
        for (size_t i = 0; i < frames.size(); ++i) {
            double best = std::numeric_limits<double>::max();
            for (size_t c = 0; c < centres.size(); ++c) {
                const double distance = SquaredDistance(frames[i], centres[c]);
                // The strict comparison gives a tie to the lower-numbered centre, which keeps the
                // assignment repeatable.
                if (distance < best) {
                    best = distance;
                    owner[i] = c;
                }
            }
        }
        for (size_t c = 0; c < centres.size(); ++c) {
            FeatureVector sum{};
            size_t count = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                if (owner[i] != c) continue;
                for (int d = 0; d < kFeatureDim; ++d) sum[d] += frames[i][d];
                ++count;
            }
            // A centre that owns no frames stays where it is, which also avoids dividing by zero.
            if (count == 0) continue;
            for (int d = 0; d < kFeatureDim; ++d) centres[c][d] = sum[d] / static_cast<double>(count);
        }
    }
    for (size_t c = 0; c < centres.size(); ++c) {
        std::vector<FeatureVector> members;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (owner[i] == c) members.push_back(frames[i]);
        }
        // Empty clusters are dropped, so the mixture can have fewer components than centres; EM
        // takes its count from the mixture for that reason.
        if (members.empty()) continue;
        DiagonalGaussian g = FitGaussian(members, options.variance_floor);
        g.weight = static_cast<double>(members.size()) / static_cast<double>(frames.size());
        mixture.components.push_back(g);
    }

    std::vector<double> gamma;
    const size_t k = mixture.components.size();
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        std::vector<double> occupancy(k, 0.0);
        std::vector<FeatureVector> first(k, FeatureVector{}), second(k, FeatureVector{});
        // The whole pass scores against the parameters from before the update; the components
        // change after all frames are accumulated.
        const ScoringCache cache(mixture);
        for (const FeatureVector& x : frames) {
            Posteriors(mixture, cache, x, gamma);
            for (size_t c = 0; c < k; ++c) {
                occupancy[c] += gamma[c];
                for (int d = 0; d < kFeatureDim; ++d) {
                    first[c][d] += gamma[c] * x[d];
                    second[c][d] += gamma[c] * x[d] * x[d];
                }
            }
        }
        for (size_t c = 0; c < k; ++c) {
            if (occupancy[c] < 1e-6) continue;  // a starved component keeps its parameters
            DiagonalGaussian& g = mixture.components[c];
            g.weight = occupancy[c] / static_cast<double>(frames.size());
            for (int d = 0; d < kFeatureDim; ++d) {
                g.mean[d] = first[c][d] / occupancy[c];
                // Uses the mean set on the line above, so the order matters. Frames 1 and 3 with
                // full posterior give second / occupancy = 5 and mean 2, hence variance 1. The
                // floor also catches small negative differences from rounding.
                g.variance[d] = std::max(options.variance_floor, second[c][d] / occupancy[c] - g.mean[d] * g.mean[d]);
            }
        }
    }
    return mixture;
}

GaussianMixture AdaptMeans(const GaussianMixture& prior, const std::vector<FeatureVector>& frames, double relevance) {
    GaussianMixture adapted = prior;
    const size_t k = prior.components.size();
    std::vector<double> occupancy(k, 0.0), gamma;
    std::vector<FeatureVector> first(k, FeatureVector{});
    const ScoringCache cache(prior);
    for (const FeatureVector& x : frames) {
        Posteriors(prior, cache, x, gamma);
        for (size_t c = 0; c < k; ++c) {
            occupancy[c] += gamma[c];
            for (int d = 0; d < kFeatureDim; ++d) first[c][d] += gamma[c] * x[d];
        }
    }
    for (size_t c = 0; c < k; ++c) {
        const double denominator = relevance + occupancy[c];
        // With zero relevance, a component that no frame reached has nothing to divide by and
        // keeps its prior mean.
        if (denominator <= 0.0) continue;
        for (int d = 0; d < kFeatureDim; ++d) {
            // Relevance acts as a count of imaginary frames at the prior mean: with relevance 16,
            // prior mean 0 and 16 frames' worth of data averaging 1, the new mean is 0.5. Weights
            // and variances stay those of the prior.
            adapted.components[c].mean[d] = (relevance * prior.components[c].mean[d] + first[c][d]) / denominator;
        }
    }
    return adapted;
}

}  // namespace kxbuild
