// Where the keyword lies in a positive recording: the end-point detector's
// speech, trimmed by energy to the spoken phrase.
#ifndef KXVEDRA_BUILDER_KEYWORD_SPAN_H
#define KXVEDRA_BUILDER_KEYWORD_SPAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxbuild {

struct KeywordSpan {
    size_t begin = 0;  // samples
    size_t end = 0;
    bool trimmed_long = false;  // the speech ran longer than kLongestKeywordFrames and was cut
};

// Spans longer than this (frames of 10 ms) are cut to their loudest part:
// the detector's spans that run on (to the file's end, into breath or noise)
// were what made trained models miss.
inline constexpr int kLongestKeywordFrames = 120;

// Throws BuildError naming `name` when the detector finds no speech.
KeywordSpan FindKeywordSpan(const std::string& name, const std::vector<int16_t>& samples);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_KEYWORD_SPAN_H
