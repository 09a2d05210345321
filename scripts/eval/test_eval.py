"""Checks of the evaluation's arithmetic: counted operating points, condition levels,
babble and overlap mixing, and that no training or calibration file reaches the
background or the babble (that part needs ../shared/data and says so when absent)."""

import array
import math
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "data"))

import background  # noqa: E402
import background_streams  # noqa: E402
import conditions  # noqa: E402
import metrics  # noqa: E402
import mixing  # noqa: E402
import report  # noqa: E402
import models  # noqa: E402
import splits  # noqa: E402
import wavio  # noqa: E402


def tone(frequency, amplitude, seconds, silence=0.0, rate=16000):
    pad = [0] * int(silence * rate)
    body = [int(amplitude * math.sin(2 * math.pi * frequency * i / rate)) for i in range(int(seconds * rate))]
    return array.array("h", pad + body + pad)


def goertzel_power(samples, frequency, rate=16000):
    k = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def band_power(samples, frequency, frame=800):
    """The tone's power summed frame by frame (50 ms), so bursts at any phase add up."""
    return sum(goertzel_power(samples[i:i + frame], frequency) for i in range(0, len(samples) - frame + 1, frame))


def point(name, false_alarms, misses, hours, positives=100):
    return {"point": name, "positives": positives, "misses": misses, "miss_rate": misses / positives,
            "false_alarms": false_alarms, "fa_per_hour": false_alarms / hours}


class CountedOperatingPoints(unittest.TestCase):
    def test_counted_reading_takes_the_best_point_within_the_allowed_count(self):
        hours = 10.5
        curve = [point(a, fa, m, hours) for a, fa, m in
                 ((10, 30, 1), (20, 11, 2), (30, 10, 4), (40, 2, 6), (50, 1, 9), (60, 0, 20), (42, 1, 5))]
        # (target rate, expected miss rate, expected point): 1 FA/h allows 10 false alarms in
        # 10.5 h (not 11), 1 FA/10 h allows exactly 1; the refined point 42 has fewer false alarms
        # and fewer misses than 40, so it wins wherever it is allowed, even where 40 is too.
        for target, miss, chosen in ((1.0, 0.04, 30), (0.1, 0.05, 42), (3.0, 0.01, 10), (0.2, 0.05, 42)):
            with self.subTest(target=target):
                rate, at, how = metrics.counted_miss_at(curve, target, hours)
                self.assertAlmostEqual(rate, miss)
                self.assertEqual(at, chosen)
                self.assertIn("counted", how)

    def test_a_rate_the_background_cannot_count_gives_no_number(self):
        curve = [point(1, 0, 3, 9.9)]
        rate, at, how = metrics.counted_miss_at(curve, 0.1, 9.9)
        self.assertIsNone(rate)
        self.assertIsNone(at)
        self.assertIn("not countable", how)
        # Exactly ten hours count one false alarm at 1 FA/10 h.
        self.assertEqual(metrics.allowed_false_alarms(0.1, 10.0), 1)
        self.assertEqual(metrics.allowed_false_alarms(1.0, 10.99), 10)
        self.assertEqual(metrics.counted_miss_at([point(1, 1, 3, 10.0)], 0.1, 10.0)[0], 0.03)

    def test_no_point_low_enough_is_said_so(self):
        curve = [point(1, 5, 0, 10.0), point(2, 3, 1, 10.0)]
        rate, at, how = metrics.counted_miss_at(curve, 0.1, 10.0)
        self.assertIsNone(rate)
        self.assertIn("more than 1", how)

    def test_condition_curves_count_each_conditions_own_positives(self):
        positives = {"clean": ["a", "b"], "far": ["c", "d", "e", "f"]}
        detections = {5: {"a": [1.0], "b": [], "c": [0.5], "d": [], "e": [], "f": [2.0]}}
        bg = {5: {"s1": [10.0, 20.0], "s2": []}}
        curves = metrics.condition_curves(positives, detections, bg, 2.0)
        self.assertEqual(curves["clean"][0]["misses"], 1)
        self.assertAlmostEqual(curves["clean"][0]["miss_rate"], 0.5)
        self.assertEqual(curves["far"][0]["misses"], 2)
        self.assertEqual(curves["far"][0]["positives"], 4)
        self.assertAlmostEqual(curves["far"][0]["fa_per_hour"], 1.0)


class ConditionLevels(unittest.TestCase):
    def test_far_talker_sits_at_minus_40_dbfs_over_a_floor_at_minus_65(self):
        speech = tone(440, 12000, 1.0, silence=0.5)
        noise = tone(97, 3000, 3.0)
        out = conditions.far_talker(speech, noise)
        quiet = conditions.scaled_to_dbfs(speech, conditions.FAR_LEVEL_DBFS)
        self.assertAlmostEqual(conditions.level_dbfs(quiet), -40.0, delta=0.1)
        floor = array.array("h", (a - b for a, b in zip(out, quiet)))
        floor_dbfs = 10 * math.log10(mixing.mean_power(floor) / conditions.FULL_SCALE_POWER)
        self.assertAlmostEqual(floor_dbfs, -65.0, delta=0.3)
        self.assertEqual(len(out), len(speech))

    def test_babble_brings_loud_and_quiet_talkers_to_the_same_power(self):
        loud = [tone(300, 12000, 0.7, silence=0.2)]
        quiet = [tone(1100, 120, 0.4, silence=0.3)]
        bed = conditions.babble_bed([loud, quiet], seconds=6, seed=3)
        self.assertEqual(len(bed), 6 * 16000)
        ratio_db = 10 * math.log10(band_power(bed, 300) / band_power(bed, 1100))
        # Equal speech power while talking; their talk time differs (0.7 s against 0.4 s clips).
        self.assertLess(abs(ratio_db), 1.5)
        self.assertLess(max(abs(s) for s in bed), 16001)

    def test_active_span_drops_leading_and_trailing_silence(self):
        samples = tone(500, 8000, 0.5, silence=0.4)
        span = conditions.active_span(samples)
        self.assertAlmostEqual(len(span) / 16000, 0.5, delta=0.04)

    def test_overlap_adds_the_second_talker_6_db_down(self):
        first = tone(300, 8000, 1.0)
        second = tone(1700, 2000, 1.5)
        out = background_streams.overlapped(first, second, -6.0)
        self.assertEqual(len(out), len(second))
        ratio_db = 10 * math.log10(goertzel_power(out[:16000], 1700) / goertzel_power(out[:16000], 300))
        self.assertAlmostEqual(ratio_db, -6.0, delta=0.3)

    @unittest.skipUnless(shutil.which("sox"), "sox is not installed")
    def test_reverberant_room_keeps_the_level_and_adds_a_tail(self):
        folder = tempfile.mkdtemp()
        try:
            source = os.path.join(folder, "in.wav")
            wavio.write_pcm16(source, tone(600, 9000, 0.8, silence=0.3))
            target = os.path.join(folder, "out.wav")
            conditions.reverberant(source, target, folder)
            out = wavio.read_pcm16(target)
            self.assertAlmostEqual(conditions.level_dbfs(out), conditions.level_dbfs(wavio.read_pcm16(source)),
                                   delta=0.5)
            self.assertAlmostEqual(wavio.duration_seconds(target) - wavio.duration_seconds(source), 1.0, delta=0.01)
            # The reverberation sounds on after the tone stops.
            tail = out[int(1.15 * 16000):int(1.35 * 16000)]
            self.assertGreater(mixing.mean_power(tail), 100.0)
        finally:
            shutil.rmtree(folder)


class Targets(unittest.TestCase):
    @staticmethod
    def detector(name, miss_1=0.0, miss_01=0.0, default=0.0, fa_default=0.5, pooled=0.1):
        c = {"miss_at_1_per_h": miss_1, "miss_at_1_per_10h": miss_01, "miss_at_default": default,
             "fa_per_hour_at_default": fa_default}
        return {"detector": name, "conditions": {k: dict(c) for k in conditions.CONDITIONS},
                "all_conditions": {"miss_at_1_per_h": pooled}}

    def verdicts(self, computer, alexa_ours, alexa_theirs):
        results = {"keywords": {"computer": {"detectors": [computer]},
                                "alexa": {"detectors": [alexa_ours, alexa_theirs]}}}
        return {what: met for what, _, _, met in report.targets(results)}

    def test_each_target_is_judged_on_its_own_number(self):
        kx = self.detector("KxVedra", miss_1=0.03, miss_01=0.06, default=0.05)
        kx["conditions"]["snr5"]["miss_at_1_per_10h"] = 0.0601
        kx["conditions"]["babble5"]["fa_per_hour_at_default"] = 1.2
        kx["conditions"]["music5"]["miss_at_default"] = None
        got = self.verdicts(kx, self.detector("KxVedra", pooled=0.1), self.detector("openWakeWord", pooled=0.1))
        self.assertTrue(got["computer, clean: miss at 1 FA/h"])
        self.assertTrue(got["computer, noise 5 dB: miss at 1 FA/h"])
        self.assertFalse(got["computer, noise 5 dB: miss at 1 FA/10 h"])
        self.assertFalse(got["computer, babble 5 dB: miss at the default (1.20 FA/h)"])
        self.assertFalse(got["computer, music-like 5 dB: miss at the default (0.50 FA/h)"])
        self.assertTrue(got["computer, far talker -40 dBFS: miss at the default (0.50 FA/h)"])
        # Equal misses are not fewer.
        self.assertFalse(got["alexa: miss at 1 FA/h, all conditions, KxVedra against openWakeWord"])
        got = self.verdicts(kx, self.detector("KxVedra", pooled=0.09), self.detector("openWakeWord", pooled=0.1))
        self.assertTrue(got["alexa: miss at 1 FA/h, all conditions, KxVedra against openWakeWord"])


DATA = splits.shared_data_root()


@unittest.skipUnless(os.path.isdir(os.path.join(DATA, "wake-words")),
                     f"needs the shared recordings in {DATA}")
class NoTrainingAudio(unittest.TestCase):
    def setUp(self):
        self.trained = set()
        for phrase in splits.WAKE_WORD_FOLDERS:
            for role in ("train", "calibration"):
                self.trained |= set(splits.wake_word_split(phrase, role))
        for role in ("train", "calibration"):
            self.trained |= set(splits.fsdd_split(role))

    def test_background_groups_hold_held_out_recordings_only(self):
        groups = background.real_sources()
        for group, sources in groups.items():
            paths = [p for _, p in sources]
            self.assertFalse(set(paths) & self.trained, group)
        common = [p for _, p in groups["common"]]
        for keyword in background.KEYWORDS:
            self.assertFalse([p for p in common if f"{os.sep}{keyword}{os.sep}" in p], keyword)
            self.assertTrue(groups[keyword])
        manifest = {"groups": {"common": ["c"], "computer": ["k"], "alexa": ["a"], "jarvis": ["j"]},
                    "seconds": {"common": 36000.0, "computer": 10.0, "alexa": 20.0, "jarvis": 30.0}}
        paths, seconds = background.for_keyword(manifest, "alexa")
        self.assertEqual(sorted(paths), ["c", "j", "k"])
        self.assertEqual(seconds, 36040.0)

    def test_babble_talkers_are_held_out_and_never_the_keyword(self):
        for keyword in background.KEYWORDS:
            sources = conditions.babble_sources(keyword)
            self.assertFalse(set(sources) & self.trained)
            self.assertFalse([p for p in sources if f"{os.sep}{keyword}{os.sep}" in p])
            held_out = set()
            for phrase in splits.WAKE_WORD_FOLDERS:
                if phrase != keyword:
                    held_out |= set(splits.wake_word_split(phrase, "evaluation"))
            self.assertEqual(set(sources), held_out)

    def test_model_lists_that_name_a_held_out_take_are_caught(self):
        held = splits.wake_word_split("alexa", "evaluation")[0]
        padded = os.path.join("/work/x/alexa-padded", os.path.splitext(os.path.basename(held))[0] + ".wav")
        train = splits.wake_word_split("jarvis", "train")
        fsdd = splits.fsdd_split("evaluation")[0]
        self.assertEqual(models.held_out_in({"positives": train}), [])
        self.assertEqual(models.held_out_in({"negatives": train + [padded]}), [padded])
        self.assertEqual(models.held_out_in({"negatives": [fsdd] + train}), [fsdd])

    def test_background_texts_hold_no_keyword(self):
        paragraphs = background.texts(300)
        self.assertEqual(len(set(paragraphs)), 300)
        for p in paragraphs:
            self.assertFalse(any(k in p.lower() for k in background.KEYWORD_WORDS))


if __name__ == "__main__":
    unittest.main()
