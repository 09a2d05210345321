// Synthetic test audio, deterministic from a seed: a "keyword" made of three
// tone or vowel-like segments, its reversal, noise, other sounds, two
// "voices" of the same keyword and longer streams with the keyword at a
// known sample offset. Everything is 16 kHz mono int16.
//
//   SyntheticKeyword kw = MakeSyntheticKeyword({.seed = 1});
//   SyntheticStream s = MakeKeywordStream(kw, {.seed = 7, .keyword_at_ms = 2500});
//   // s.samples holds the stream; the keyword ends at s.keyword_end sample.
#ifndef KXVEDRA_TESTS_SUPPORT_SYNTHETIC_AUDIO_H
#define KXVEDRA_TESTS_SUPPORT_SYNTHETIC_AUDIO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxtest {

inline constexpr int kSampleRateHz = 16000;
inline constexpr int kFrameStepSamples = 160;

// Small deterministic generator (splitmix64) so that audio never depends on
// the standard library's distributions, which differ between vendors.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed);
    uint64_t NextBits();
    double Uniform();  // [0, 1)
    double Uniform(double low, double high);
    double Gaussian();  // mean 0, deviation 1
private:
    uint64_t state_;
};

enum class SegmentKind : uint8_t {
    kTone,   // a pure sinusoid at `pitch_hz`
    kVowel,  // harmonics of `pitch_hz` shaped by the formant peaks
};

struct Formant {
    double hz = 0.0;
    double bandwidth_hz = 0.0;
};

// One sound of the keyword.
struct SoundSegment {
    SegmentKind kind = SegmentKind::kVowel;
    double pitch_hz = 150.0;            // tone frequency, or the vowel's fundamental
    double pitch_glide = 0.0;           // relative pitch change over the segment (0.1 = +10 %)
    std::array<Formant, 3> formants{};  // vowels only; a formant of 0 Hz is left out
    double duration_ms = 200.0;
    int vowel = -1;  // which of the built-in vowels, -1 for tones
};

// A speaker: how a keyword's segments are shifted when this voice says it.
struct Voice {
    double pitch_scale = 1.0;          // fundamental
    double formant_scale = 1.0;        // vocal-tract length: all formants
    double tilt_db_per_octave = -6.0;  // spectral slope of the harmonics
    double breathiness = 0.02;         // share of aspiration noise in the voiced sound
};

// The default voice and two voices with clearly different harmonic structure
// (lower pitch and longer tract, higher pitch and shorter tract).
Voice DefaultVoice();
Voice LowVoice();
Voice HighVoice();

struct SyntheticKeyword;

struct SyntheticKeywordOptions {
    uint32_t seed = 1;
    SegmentKind kind = SegmentKind::kVowel;
    int segment_count = 3;
    double min_segment_ms = 150.0;
    double max_segment_ms = 250.0;
    const SyntheticKeyword* unlike = nullptr;  // vowels of this keyword are not used
};

struct SyntheticKeyword {
    uint32_t seed = 0;
    std::vector<SoundSegment> segments = {};

    double DurationMs() const;
};

// A keyword whose consecutive segments differ clearly (different vowels, or
// tones at least a fifth apart), drawn from the seed.
SyntheticKeyword MakeSyntheticKeyword(const SyntheticKeywordOptions& options);

// The same segments in reverse order (each segment itself is unchanged).
SyntheticKeyword Reversed(const SyntheticKeyword& keyword);

// How one utterance of a keyword is rendered.
struct UtteranceOptions {
    uint32_t seed = 0;  // per-utterance variation (timing, pitch, formants)
    Voice voice = DefaultVoice();
    double level_dbfs = -16.0;  // RMS level of the utterance
    double variation = 1.0;     // 0: exact segments; 1: natural spread (about ±7 % durations)
};

// The keyword alone, without noise or padding.
std::vector<int16_t> RenderKeyword(const SyntheticKeyword& keyword, const UtteranceOptions& options);

enum class NoiseColour : uint8_t {
    kWhite,
    kPink,   // roughly -3 dB per octave, like room and fan noise
    kBrown,  // -6 dB per octave
};

struct NoiseOptions {
    uint32_t seed = 0;
    double level_dbfs = -50.0;  // RMS level
    NoiseColour colour = NoiseColour::kPink;
};

std::vector<int16_t> MakeNoise(size_t sample_count, const NoiseOptions& options);

enum class OtherSoundKind : uint8_t {
    kOtherWord,   // another three-segment vowel sequence
    kChirp,       // a rising or falling sweep
    kNoiseBurst,  // band-limited noise burst
    kClicks,      // a short train of clicks
};

// A sound that is not the keyword, between about 300 and 700 ms long. Other
// words use none of the vowels of `unlike` when it is given.
std::vector<int16_t> MakeOtherSound(OtherSoundKind kind, uint32_t seed, double level_dbfs = -18.0,
                                    const SyntheticKeyword* unlike = nullptr);

// Adds `addition` into `target` from `offset` on, saturating (what does not
// fit in `target` is dropped).
void MixInto(std::vector<int16_t>& target, const std::vector<int16_t>& addition, size_t offset);

double RmsOf(const int16_t* samples, size_t count);

// A recording that contains one known event.
struct SyntheticStream {
    std::vector<int16_t> samples = {};
    size_t keyword_begin = 0;  // first sample of the keyword
    size_t keyword_end = 0;    // one past the last sample of the keyword

    // The frame (160-sample step) in which the keyword ends: keyword_end / 160.
    int32_t KeywordEndFrame() const { return static_cast<int32_t>(keyword_end / kFrameStepSamples); }
    double DurationMs() const { return 1000.0 * static_cast<double>(samples.size()) / kSampleRateHz; }
};

struct StreamOptions {
    uint32_t seed = 0;
    UtteranceOptions utterance{};  // its seed is replaced by one derived from `seed` when 0
    double lead_ms = 600.0;        // noise before the keyword (the engine needs 300 ms to settle)
    double trail_ms = 500.0;       // noise after it
    double snr_db = 20.0;          // keyword RMS over noise RMS
    NoiseColour noise = NoiseColour::kPink;
    bool other_sounds = false;                 // put other sounds before and after the keyword
    const SyntheticKeyword* unlike = nullptr;  // other words avoid its vowels (MakeKeywordStream: the keyword's)
    double keyword_at_ms = -1.0;               // with a value >= 0 the keyword starts there and
                                               // `total_ms` fixes the length
    double total_ms = 0.0;
};

// Noise, optionally other sounds, and one utterance of `keyword`.
SyntheticStream MakeKeywordStream(const SyntheticKeyword& keyword, const StreamOptions& options);

// The same stream layout without the keyword: noise and, when asked, other
// sounds. keyword_begin and keyword_end are 0.
SyntheticStream MakeNoiseStream(double total_ms, const StreamOptions& options);

}  // namespace kxtest

#endif  // KXVEDRA_TESTS_SUPPORT_SYNTHETIC_AUDIO_H
