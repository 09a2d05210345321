// The keyword's user score statistics, measured with the library's own
// enrollment: speakers are enrolled (sml_create_user_model, each recording
// counting as its own speaker when the recordings carry no speaker labels)
// and the others' keywords are scored against each enrolled pair as the
// user verifier scores them (the pair's stored mixtures, the verifier's
// fixed point, over the keyword's frames in the user normalisation kind),
// whether or not the verifier would accept them: the scan's own user score
// exists only for accepted users, which would bias the statistics upwards.
// The impostors' mean and deviation are what the library's user level table
// starts from.
#ifndef KXVEDRA_BUILDER_USER_SCORE_STATS_H
#define KXVEDRA_BUILDER_USER_SCORE_STATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "builder/build_model.h"
#include "builder/reference_search.h"

namespace kxbuild {

struct MeasuredUserScores {
    double mean = 0.0;
    double deviation = 1.0;
    int enrolled = 0;  // speakers whose enrollment succeeded
    std::vector<double> impostor_scores = {};
    std::vector<std::string> notes = {};
};

// `recordings` are whole positive recordings; `speakers` of them (spread
// evenly) are enrolled, each scored against `impostors` of the others.
// `keywords[i]` are the frames of recording i's keyword in the user
// normalisation kind.
MeasuredUserScores MeasureUserScores(const std::vector<uint8_t>& model, const std::string& phrase,
                                     const std::vector<const Recording*>& recordings,
                                     const std::vector<std::vector<NormalisedFrame>>& keywords, int speakers,
                                     int impostors, int threads);

}  // namespace kxbuild

#endif  // KXVEDRA_BUILDER_USER_SCORE_STATS_H
