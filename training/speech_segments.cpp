#include "training/speech_segments.h"

#include <algorithm>

#include "training/end_point_detector.h"

namespace kx {

BlockVector<SpeechSegment> ExtractSpeechSegments(const SampleBuffer& recording, const EndPointParams& params,
                                                 int32_t paddingFrames, const ParameterStore& store) {
    EndPointDetector detector(store);
    detector.Configure(params);
    detector.RunBatch(recording.Samples(), recording.Count(), kEndPointFrameLength);
    detector.Finish();

    // Whole frames of the recording; the padded end frame is excluded, so a
    // segment never reaches past the last whole frame.
    const int64_t wholeFrames = recording.Count() / kEndPointFrameLength;

    BlockVector<SpeechSegment> segments;
    int32_t begin = 0;
    int32_t end = 0;
    float averageSnr = 0.0f;
    while (detector.NextSegment(&begin, &end, &averageSnr) == EndPointSegmentStatus::Segment) {
        const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(begin) - paddingFrames);
        int64_t last = static_cast<int64_t>(end) + paddingFrames;
        if (last >= wholeFrames) {
            last = wholeFrames - 1;
        }
        // Tuning with a negative tail or padding can cross the bounds; the
        // segment is then kept, without samples.
        const int64_t frames = std::max<int64_t>(0, last - first);
        SpeechSegment segment;
        segment.samples = SampleBuffer(recording.Samples() + first * kEndPointFrameLength,
                                       static_cast<uint32_t>(frames * kEndPointFrameLength));
        segment.averageSnr = averageSnr;
        segments.PushBack(segment);
    }
    return segments;
}

}  // namespace kx
