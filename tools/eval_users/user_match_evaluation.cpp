/*
 * Enrolls speakers in parallel, scores the test recordings against each enrolled model and turns
 * the scores into counts and equal error rates. Worker threads draw speaker indices from a shared
 * counter and store each result in the slot of that index; one mutex covers the progress callback,
 * the stored results and the first failure. After the threads are joined, the trials of the
 * enrolled speakers are pooled and rated again as one set. Rates and counts work on pointers to
 * trials, so the vectors that own them must not change meanwhile.
 */
#include "tools/eval_users/user_match_evaluation.h"

#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kxeval {

namespace {

std::vector<const Trial*> Pointers(const std::vector<Trial>& trials) {
    std::vector<const Trial*> out;
    for (const Trial& t : trials) out.push_back(&t);
    return out;
}

// Enrolls one speaker and scores every test recording of every speaker.
SpeakerResult EvaluateSpeaker(const std::vector<uint8_t>& base_model, const std::string& phrase,
                              const std::vector<SpeakerRecordings>& speakers, size_t index,
                              EngineSensitivities sensitivities) {
    const SpeakerRecordings& own = speakers[index];
    SpeakerResult result;
    result.speaker = own.speaker;
    std::vector<std::vector<int16_t>> enroll;
    for (const LabelledRecording& r : own.enroll) enroll.push_back(r.samples);
    const Enrollment enrollment = EnrollUser(base_model, phrase, enroll);
    result.enrollment_status = enrollment.status;
    result.enrollment_level = enrollment.average_level;
    // A refused enrollment is a result and not an exception: the speaker keeps its status, with
    // empty trials, zero counts and no rates.
    if (enrollment.status != 0) return result;
    const UserScorer scorer(enrollment.model, phrase, sensitivities);
    for (size_t s = 0; s < speakers.size(); ++s) {
        for (const LabelledRecording& r : speakers[s].test) {
            // Genuine or impostor is decided by position and not by name, so two entries with the
            // same speaker label still count as impostors of each other.
            Trial trial{r.name, speakers[s].speaker, scorer.Score(r.samples)};
            (s == index ? result.genuine : result.impostor).push_back(std::move(trial));
        }
    }
    // Pointers are taken once both lists are complete, because a later push_back could move the
    // trials.
    result.genuine_counts = CountsOf(Pointers(result.genuine));
    result.impostor_counts = CountsOf(Pointers(result.impostor));
    result.rates = RatesOf(Pointers(result.genuine), Pointers(result.impostor));
    return result;
}

}  // namespace

TrialCounts CountsOf(const std::vector<const Trial*>& trials) {
    TrialCounts counts;
    for (const Trial* t : trials) {
        ++counts.trials;
        counts.no_decision += t->result.user_score.has_value() ? 0 : 1;
        counts.accepted += t->result.accepted ? 1 : 0;
    }
    return counts;
}

// Sorts each trial into three pairs of score lists and rates each pair. A genuine trial without a
// decision and with level 0 adds minus infinity to `system`, nothing to `detected` and 0 to
// `level`, so the `detected` lists can be shorter than the others or empty.
ErrorRateSet RatesOf(const std::vector<const Trial*>& genuine, const std::vector<const Trial*>& impostor) {
    struct Lists {
        std::vector<double> genuine, impostor;
    };
    Lists system, detected, level;
    auto add = [&](const Trial* t, bool is_genuine) {
        const UserTrial& r = t->result;
        const double lowest = -std::numeric_limits<double>::infinity();
        (is_genuine ? system.genuine : system.impostor).push_back(r.user_score ? double(*r.user_score) : lowest);
        if (r.user_score) (is_genuine ? detected.genuine : detected.impostor).push_back(double(*r.user_score));
        (is_genuine ? level.genuine : level.impostor).push_back(double(r.user_level));
    };
    for (const Trial* t : genuine) add(t, true);
    for (const Trial* t : impostor) add(t, false);
    return ErrorRateSet{ComputeEqualErrorRate(system.genuine, system.impostor),
                        ComputeEqualErrorRate(detected.genuine, detected.impostor),
                        ComputeEqualErrorRate(level.genuine, level.impostor)};
}

EvaluationResult EvaluateUserMatch(const std::string& name, const std::vector<uint8_t>& base_model,
                                   const std::vector<SpeakerRecordings>& speakers, EngineSensitivities sensitivities,
                                   int jobs, const EvaluationProgress& progress) {
    EvaluationResult result;
    result.name = name;
    result.sensitivities = sensitivities;
    result.phrase = FirstKeywordPhrase(base_model);
    // Sized before the threads start, so slots never move and the results keep the order of
    // `speakers`, whichever finishes first.
    result.speakers.resize(speakers.size());

    std::atomic<size_t> next{0};
    std::mutex lock;
    std::exception_ptr failure;
    auto work = [&] {
        // The atomic increment hands out each index once, so a fast worker simply takes more
        // speakers.
        for (size_t i = next++; i < speakers.size(); i = next++) {
            try {
                SpeakerResult r = EvaluateSpeaker(base_model, result.phrase, speakers, i, sensitivities);
                // Taken after the scoring, so the slow part runs in parallel while the callback is
                // called by one worker at a time.
                const std::lock_guard<std::mutex> guard(lock);
                if (progress)
                    progress(name + ": " + r.speaker + " enrolled (status " + std::to_string(r.enrollment_status) +
                             "), " + std::to_string(r.genuine.size() + r.impostor.size()) + " trials scored");
                result.speakers[i] = std::move(r);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(lock);
                // Keeps the first failure; the workers go on with the remaining speakers. An
                // exception that left a thread's function would end the process, so it is carried
                // to the calling thread instead.
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    // The calling thread is one of the workers: 10 speakers with 4 jobs start 3 threads. A job
    // count below 1 counts as 1, and without speakers no thread starts.
    const size_t count = std::min<size_t>(speakers.size(), size_t(jobs < 1 ? 1 : jobs));
    for (size_t w = 1; w < count; ++w) workers.emplace_back(work);
    work();
    // Joining first makes it sound to read `failure` and the results without the mutex.
    for (std::thread& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);

    // Pooling rates all scores against one common threshold scale, which is not the mean of the
    // speakers' own rates.
    std::vector<const Trial*> genuine, impostor;
    for (const SpeakerResult& s : result.speakers) {
        if (s.enrollment_status != 0) continue;
        for (const Trial& t : s.genuine) genuine.push_back(&t);
        for (const Trial& t : s.impostor) impostor.push_back(&t);
    }
    result.genuine_counts = CountsOf(genuine);
    result.impostor_counts = CountsOf(impostor);
    result.pooled = RatesOf(genuine, impostor);
    return result;
}

}  // namespace kxeval
