# Plausible bugs at the edges of what the keyword search, the keyword-end
# detector, recording verification and threshold calibration decide; each
# should be KILLED by the suite. Run from the project root:
#
#     JOBS=4 python3 ../shared/tools/mutate.py tests/mutants/decision_edges.py [ID ...]
#
# `group` is tried first (a ctest -R pattern), then the whole suite.

SEARCH = "engine/search/keyword_search.cpp"
END = "engine/search/keyword_end_detector.cpp"
VERIFY = "training/recording_verification.cpp"
CALIBRATE = "builder/threshold_calibration.cpp"
SEARCH_TESTS = "KeywordSearch|KeywordEndDetector|DetectionBehaviour|EngineSteps"
CALIBRATION_TESTS = "ThresholdCalibration|BuiltSyntheticModel"

M = [
    # ---- keyword search: hold-offs ------------------------------------------
    dict(id="hold_never_ends", file=SEARCH, group=SEARCH_TESTS,
         old="if (s->holdoff[k] > 0) s->holdoff[k]", new="if (s->holdoff[k] < 0) s->holdoff[k]",
         desc="a keyword's hold never counts down"),
    dict(id="hold_stops_at_one", file=SEARCH, group=SEARCH_TESTS,
         old="if (s->holdoff[k] > 0) s->holdoff[k]", new="if (s->holdoff[k] > 1) s->holdoff[k]",
         desc="the countdown stops at 1, so a hold never ends"),
    dict(id="hold_zero_counts", file=SEARCH, group=SEARCH_TESTS,
         old="if (s->holdoff[k] < 1) return 0;", new="if (s->holdoff[k] < 0) return 0;",
         desc="a counter of 0 counts as on hold"),
    dict(id="hold_one_longer", file=SEARCH, group=SEARCH_TESTS,
         old="s->holdoff[k] = ModelLoad(model->holdoff_length, k);",
         new="s->holdoff[k] = static_cast<int16_t>(ModelLoad(model->holdoff_length, k) + 1);",
         desc="a hold lasts one frame more than its length"),
    # ---- keyword search: thresholds and segment checks -----------------------
    dict(id="search_threshold_not_strict", file=SEARCH, group=SEARCH_TESTS,
         old="if (threshold < hyp.score &&", new="if (threshold <= hyp.score &&",
         desc="a score exactly at the threshold is detected"),
    dict(id="start_deviation_not_strict", file=SEARCH, group=SEARCH_TESTS,
         old="if (ref.max_start_deviation < fx::abs_s(diff))", new="if (ref.max_start_deviation <= fx::abs_s(diff))",
         desc="a start deviation exactly at the allowed value rejects"),
    # ---- keyword-end detector ------------------------------------------------
    dict(id="end_peak_not_strict", file=END, group=SEARCH_TESTS,
         old="threshold >= peak_score", new="threshold > peak_score",
         desc="a peak exactly at the threshold ends the keyword"),
    dict(id="end_level_unclamped", file=END, group=SEARCH_TESTS,
         old="record.level_index < levels - 1 ? record.level_index : levels - 1", new="record.level_index",
         desc="a level index past the table reads beyond the keyword's thresholds"),
    # (`< levels ?` instead of `< levels - 1 ?` is equivalent: index 99 is the top level either way.)
    dict(id="end_level_clamp_one_late", file=END, group=SEARCH_TESTS,
         old="record.level_index < levels - 1 ?", new="record.level_index <= levels ?",
         desc="a level index equal to the level count is not clamped"),
    # ---- recording verification ----------------------------------------------
    dict(id="verify_last_segment", file=VERIFY, group="TrainedKeywordTest|VerifyUserKeyword",
         old="best = std::max(best, segmentLevel);", new="best = segmentLevel;",
         desc="the last scanned segment's level is reported instead of the best"),
    # Survives, left so: a segment's average SNR is a measured float, and one
    # exactly at the caller's threshold is no case a user meets.
    dict(id="verify_snr_not_strict", file=VERIFY, group="TrainedKeywordTest|VerifyUserKeyword",
         old="if (!(segment.averageSnr > params.snrThresholds)) continue;",
         new="if (!(segment.averageSnr >= params.snrThresholds)) continue;",
         desc="a segment exactly at the SNR threshold is scanned"),
    # ---- threshold calibration -----------------------------------------------
    dict(id="tail_rounded_down", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="std::ceil(kTailShare * n)", new="std::floor(kTailShare * n)",
         desc="the tail's share is rounded down"),
    dict(id="tail_rounded_nearest", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="std::ceil(kTailShare * n)", new="std::round(kTailShare * n)",
         desc="the tail's share is rounded to the nearest"),
    dict(id="tail_without_floor", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="std::max(kLeastTailPeaks, static_cast<size_t>(std::ceil(kTailShare * n)))",
         new="std::max(size_t{1}, static_cast<size_t>(std::ceil(kTailShare * n)))",
         desc="the tail of a few peaks is not widened to 10"),
    dict(id="separation_not_strict", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="std::abs(t - frame) < separation", new="std::abs(t - frame) <= separation",
         desc="peaks exactly the separation apart count as one"),
    dict(id="false_alarm_at_threshold", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="[t](double s) { return s > t; }", new="[t](double s) { return s >= t; }",
         desc="a negative peak exactly at the threshold counts as a false alarm"),
    dict(id="miss_at_threshold", file=CALIBRATE, group=CALIBRATION_TESTS,
         old="[t](double s) { return !(s > t); }", new="[t](double s) { return !(s >= t); }",
         desc="a positive exactly at the threshold counts as detected"),
]
