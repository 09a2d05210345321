// The fixed-point front end against the double-precision reference on real
// speech. Each frame is checked stage by stage and end to end:
//  - the spectrum X lies within the shaping and FFT budgets of the exact DFT
//    of the exactly shaped frame;
//  - the filterbank sums F lie within the magnitude and filterbank budgets
//    applied to the fixed power spectrum;
//  - the statics lie within the bounds of log, DCT, lifter and energy
//    applied to the fixed F;
//  - F and the statics lie within the bounds propagated end to end from the
//    samples (wide for quiet channels, whose magnitudes are a few units).
// The budgets are listed in reference_front_end.h. The back-half bound is
// dominated by the 22 floored DCT terms (up to 22 units in Q8 before the
// lifter, which multiplies by up to 12), the end-to-end bound by the integer
// magnitudes of quiet bins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/frontend/front_end_fixture.h"
#include "tests/frontend/reference_front_end.h"
#include "tests/frontend/speech_recordings.h"

namespace {

using frontend_test::FrontEnd;
using frontend_test::Recording;
using frontend_test::ReferenceFrame;

struct Summary {
    int frames = 0;
    double spectrum_error = 0.0;  // sums of |fixed X - exact X| and of the bound, loud bins
    double spectrum_bound = 0.0;
    double stage_f_error = 0.0;  // sums of relative |fixed F - F(fixed P)| and of the bound
    double stage_f_bound = 0.0;
    double worst_back_half = 0.0;  // max |fixed - reference| of the statics given the fixed F (Q8)
    double sum_error = 0.0;        // end to end, c_1..c_12 and energy (Q8)
    double sum_width = 0.0;
    int loud_frames = 0;
    int channels = 0;              // channel sums checked
    int sharp_channels = 0;        // ... whose bound is within 10 % of the exact sum
    double sharp_sum_width = 0.0;  // relative
    double sharp_sum_error = 0.0;  // relative
    double loud_sum_error = 0.0;
    double loud_sum_width = 0.0;
};

void CheckRecording(const Recording& rec, Summary* summary) {
    ASSERT_GE(rec.samples.size(), 480u) << rec.name;
    FrontEnd fe(frontend_test::StaticsOnlyConfig());
    for (size_t call = 0; 160 * (call + 1) <= rec.samples.size(); ++call) {
        std::vector<int16_t> statics;
        ASSERT_EQ(fe.Process(rec.samples.data() + 160 * call, &statics), FEATURE_OK);
        if (call < 2) continue;  // the frame still holds the zeroed start of the buffer
        const int16_t* frame = rec.samples.data() + 160 * (call - 2);
        std::array<int32_t, 22> fixed_f{};
        for (int m = 0; m < 22; ++m) fixed_f[m] = fe.state().filterbank[m];

        const ReferenceFrame ref = frontend_test::ReferenceStatics(frame);
        const ReferenceFrame stage_f = frontend_test::ReferenceFilterbankFromPower(fe.state().power);
        const ReferenceFrame back = frontend_test::ReferenceStaticsFromFilterbank(fixed_f);
        const std::string where = rec.name + " frame " + std::to_string(call - 2);
        for (int k = 0; k < 256; ++k) {
            const fx::Complex32 x = fe.state().spectrum[k];
            const double error = std::max(std::fabs(x.re - ref.spectrum_re[k]), std::fabs(x.im - ref.spectrum_im[k]));
            ASSERT_LE(error, ref.spectrum_error[k]) << where << " bin " << k;
            if (std::hypot(ref.spectrum_re[k], ref.spectrum_im[k]) > 100.0 * ref.spectrum_error[k]) {
                summary->spectrum_error += error;
                summary->spectrum_bound += ref.spectrum_error[k];
            }
        }
        for (int m = 0; m < 22; ++m) {
            ASSERT_TRUE(stage_f.filterbank_bounds[m].Contains(fixed_f[m]))
                << where << " channel " << m << " from the fixed power: " << fixed_f[m] << " not in ["
                << stage_f.filterbank_bounds[m].lo << ", " << stage_f.filterbank_bounds[m].hi << "]";
            if (stage_f.filterbank[m] > 0) {
                summary->stage_f_error += std::fabs(fixed_f[m] - stage_f.filterbank[m]) / stage_f.filterbank[m];
                summary->stage_f_bound += 0.5 * stage_f.filterbank_bounds[m].Width() / stage_f.filterbank[m];
            }
        }
        bool loud = true;
        for (int m = 0; m < 22; ++m) {
            ASSERT_TRUE(ref.filterbank_bounds[m].Contains(fixed_f[m]))
                << where << " channel " << m << ": " << fixed_f[m] << " not in [" << ref.filterbank_bounds[m].lo << ", "
                << ref.filterbank_bounds[m].hi << "], exact " << ref.filterbank[m];
            // Well conditioned: every channel known to within 20 % (L within about 400 of 2048 ln).
            loud = loud && ref.filterbank_bounds[m].Width() < 0.2 * ref.filterbank[m];
            ++summary->channels;
            if (ref.filterbank_bounds[m].Width() < 0.1 * ref.filterbank[m]) {
                ++summary->sharp_channels;
                summary->sharp_sum_width += ref.filterbank_bounds[m].Width() / ref.filterbank[m];
                summary->sharp_sum_error += std::fabs(fixed_f[m] - ref.filterbank[m]) / ref.filterbank[m];
            }
        }
        for (int n = 0; n < 13; ++n) {
            ASSERT_TRUE(back.statics_bounds[n].Contains(statics[n]))
                << where << " back half, value " << n << ": " << statics[n] << " not in [" << back.statics_bounds[n].lo
                << ", " << back.statics_bounds[n].hi << "]";
            ASSERT_TRUE(ref.statics_bounds[n].Contains(statics[n]))
                << where << " value " << n << ": " << statics[n] << " not in [" << ref.statics_bounds[n].lo << ", "
                << ref.statics_bounds[n].hi << "], exact " << ref.statics[n];
            summary->worst_back_half = std::max(summary->worst_back_half, std::fabs(statics[n] - back.statics[n]));
            const double error = std::fabs(statics[n] - ref.statics[n]);
            summary->sum_error += error;
            summary->sum_width += ref.statics_bounds[n].Width();
            if (loud) {
                summary->loud_sum_error += error;
                summary->loud_sum_width += ref.statics_bounds[n].Width();
            }
        }
        ++summary->frames;
        summary->loud_frames += loud ? 1 : 0;
    }
}

void Report(const char* what, const Summary& s) {
    const double values = 13.0 * std::max(s.frames, 1);
    const double loud_values = 13.0 * std::max(s.loud_frames, 1);
    const double sharp = std::max(s.sharp_channels, 1);
    std::printf(
        "[ reference ] %s: spectrum off by %.3g of its bound on average (bins 40 dB above it); "
        "F off by %.3f %% given the fixed power (half-width %.3f %%)\n",
        what, s.spectrum_error / std::max(s.spectrum_bound, 1.0), 100.0 * s.stage_f_error / (22.0 * s.frames),
        100.0 * s.stage_f_bound / (22.0 * s.frames));
    std::printf(
        "[ reference ] %s: %d frames; %d of %d channel sums bounded within 10 %%, off by %.3f %% on average "
        "(bound width %.3f %%)\n",
        what, s.frames, s.sharp_channels, s.channels, 100.0 * s.sharp_sum_error / sharp,
        100.0 * s.sharp_sum_width / sharp);
    std::printf(
        "[ reference ] %s: statics (Q8) off the exact value by %.1f on average (bound width %.1f); in the %d "
        "frames with every channel within 20 %%: %.1f (width %.1f); given the fixed sums at most %.1f\n",
        what, s.sum_error / values, s.sum_width / values, s.loud_frames, s.loud_sum_error / loud_values,
        s.loud_sum_width / loud_values, s.worst_back_half);
}

TEST(ReferencePipeline, CommittedSpeechAgreesWithTheDoubleFrontEnd) {
    Summary summary;
    for (const Recording& rec : frontend_test::CommittedSpeech()) CheckRecording(rec, &summary);
    Report("espeak-ng and alsa speech", summary);
    EXPECT_GT(summary.frames, 600);
}

TEST(ReferencePipeline, RecordedSpeechAgreesWithTheDoubleFrontEnd) {
    std::string missing;
    const std::vector<Recording> recordings = frontend_test::SharedWakeWordRecordings(2, &missing);
    if (!missing.empty()) GTEST_SKIP() << "shared recordings not found: " << missing << " (set KX_SHARED_DIR)";
    ASSERT_FALSE(recordings.empty());
    Summary summary;
    for (const Recording& rec : recordings) CheckRecording(rec, &summary);
    Report("wake-word recordings", summary);
    EXPECT_GT(summary.frames, 500);
}

}  // namespace
