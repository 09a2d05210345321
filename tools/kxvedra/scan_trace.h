// What `kxvedra scan --trace CSV --plot SVG` writes: the engine's state per
// step (keyword and user scores and levels) as CSV, and a picture of the
// recording: its waveform, each keyword's level over time, the threshold at
// the chosen sensitivity and the detections marked.
#ifndef KXVEDRA_TOOLS_KXVEDRA_SCAN_TRACE_H
#define KXVEDRA_TOOLS_KXVEDRA_SCAN_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kxvedra/keyword_scanner.h"

namespace kxvedra {

class ScanTrace {
public:
    ScanTrace(std::vector<std::string> keywords, std::vector<std::string> user_entries, int sensitivity);

    // The audio as it is scanned (for the waveform) and each engine step.
    void AddSamples(const int16_t* samples, size_t count);
    void AddStep(const StepRecord& step);
    void AddDetection(const Detection& detection);

    std::string Csv() const;
    std::string Svg(const std::string& title) const;

private:
    std::vector<std::string> keywords_, users_;
    int sensitivity_;
    std::vector<StepRecord> steps_;
    std::vector<Detection> detections_;
    // Per 10 ms block: the smallest and largest sample.
    std::vector<int16_t> low_, high_;
    int16_t block_low_ = 0, block_high_ = 0;
    size_t block_fill_ = 0;
    uint64_t samples_ = 0;
};

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_SCAN_TRACE_H
