'use strict';
// Turns a score track into what the evaluation counts: the local peaks
// (for inspection) and the detections at each threshold of a sweep.

// Points whose score is at least `floor` and is a local maximum: higher than
// the point before and not lower than the point after (the first point of a
// plateau).
function localPeaks(times, scores, floor) {
  const peaks = [];
  const n = scores.length;
  for (let i = 0; i < n; i++) {
    const s = scores[i];
    if (s < floor) continue;
    if (i > 0 && !(s > scores[i - 1])) continue;
    if (i + 1 < n && !(s >= scores[i + 1])) continue;
    peaks.push([times[i], s]);
  }
  return peaks;
}

// Detection times at one threshold: a detection is an upward crossing (the
// score goes above the threshold at this point and was not above it at the
// point before; the track starts below), kept only if it comes at least
// `refractory` seconds after the previous kept detection.
function detectionTimes(times, scores, threshold, refractory) {
  const out = [];
  let previous = -Infinity;
  let wasAbove = false;
  for (let i = 0; i < scores.length; i++) {
    const above = scores[i] > threshold;
    if (above && !wasAbove && times[i] - previous >= refractory) {
      out.push(times[i]);
      previous = times[i];
    }
    wasAbove = above;
  }
  return out;
}

module.exports = { localPeaks, detectionTimes };
