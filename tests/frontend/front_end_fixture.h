// A front end in its own working buffer, fed hop by hop.
#ifndef KXVEDRA_TESTS_FRONTEND_FRONT_END_FIXTURE_H
#define KXVEDRA_TESTS_FRONTEND_FRONT_END_FIXTURE_H

#include <cstdint>
#include <vector>

#include "engine/frontend/feature_extractor.h"

namespace frontend_test {

class FrontEnd {
public:
    explicit FrontEnd(const FeatureConfig& config = FeatureStandardConfig()) : config_(config) {
        uint32_t bytes = 0;
        sized_ = FeatureGetBufferSize(&config_, &bytes);
        buffer_.assign(bytes / 8 + 1, 0);
        init_ = FeatureInit(&state_, &config_, buffer_.data(), bytes);
    }

    FeatureStatus init_status() const { return sized_ != FEATURE_OK ? sized_ : init_; }
    FeatureExtractor& state() { return state_; }

    // One hop; the vector (dimension values with deltas, 13 without) when
    // the status is FEATURE_OK, else empty.
    FeatureStatus Process(const int16_t* hop, std::vector<int16_t>* vector = nullptr) {
        const int16_t* features = nullptr;
        const FeatureStatus status = FeatureProcess(&state_, hop, &features);
        if (vector != nullptr) {
            vector->clear();
            if (status == FEATURE_OK) {
                const int n = config_.delta_flag ? config_.dimension : 13;
                vector->assign(features, features + n);
            }
        }
        return status;
    }

    // Every vector produced over a recording, hop by hop.
    std::vector<std::vector<int16_t>> Run(const std::vector<int16_t>& samples) {
        std::vector<std::vector<int16_t>> out;
        const size_t hop = static_cast<size_t>(config_.hop);
        for (size_t pos = 0; pos + hop <= samples.size(); pos += hop) {
            std::vector<int16_t> v;
            if (Process(samples.data() + pos, &v) == FEATURE_OK) out.push_back(v);
        }
        return out;
    }

private:
    FeatureConfig config_;
    std::vector<uint64_t> buffer_;
    FeatureExtractor state_{};
    FeatureStatus sized_ = FEATURE_OK;
    FeatureStatus init_ = FEATURE_OK;
};

// The standard configuration with deltas off: 13 statics per hop.
inline FeatureConfig StaticsOnlyConfig() {
    FeatureConfig config = FeatureStandardConfig();
    config.delta_flag = 0;
    config.dimension = 13;
    return config;
}

}  // namespace frontend_test

#endif
