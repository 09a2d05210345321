"""Checks of the data preparation: the split, the noise mixing and the
repeatability of the prepared audio.

  python3 -m unittest discover -s scripts/data -p 'test_*.py'

The split checks need ../shared/data and espeak-ng/sox for the audio ones;
without them those tests are skipped with the reason.
"""

import array
import filecmp
import json
import math
import os
import random
import shutil
import tempfile
import unittest

import augment
import calibration_background
import corpora
import mixing
import prepare
import splits
import synth
import wavio

DATA = splits.shared_data_root()
HAVE_DATA = os.path.isdir(os.path.join(DATA, "wake-words"))
HAVE_TOOLS = all(shutil.which(t) for t in ("sox", "espeak-ng"))


@unittest.skipUnless(HAVE_DATA, f"needs the shared recordings in {DATA}")
class SplitTest(unittest.TestCase):
    def test_roles_are_disjoint_and_cover_each_folder(self):
        table = splits.all_real_splits()
        for folder in list(splits.WAKE_WORD_FOLDERS) + ["fsdd"]:
            with self.subTest(folder=folder):
                parts = [set(table[(folder, role)]) for role in splits.ROLES]
                for a in range(3):
                    for b in range(a + 1, 3):
                        self.assertFalse(parts[a] & parts[b], f"{folder}: {splits.ROLES[a]} and {splits.ROLES[b]} overlap")
                if folder != "fsdd":
                    every = set(os.path.join(DATA, "wake-words", folder, n)
                                for n in os.listdir(os.path.join(DATA, "wake-words", folder)))
                    self.assertEqual(set().union(*parts), every)

    def test_sizes_follow_the_project_split(self):
        expected = {("computer", "train"): 150, ("computer", "calibration"): 40, ("computer", "evaluation"): 60,
                    ("alexa", "train"): 36, ("alexa", "calibration"): 8, ("alexa", "evaluation"): 16,
                    ("jarvis", "train"): 30, ("jarvis", "calibration"): 10, ("jarvis", "evaluation"): 20,
                    ("fsdd", "train"): 900, ("fsdd", "calibration"): 300, ("fsdd", "evaluation"): 1200}
        table = splits.all_real_splits()
        for key, size in expected.items():
            self.assertEqual(len(table[key]), size, key)

    def test_order_is_byte_order_not_locale_order(self):
        names = [os.path.basename(p) for p in splits.wake_word_split("alexa", "train")]
        self.assertEqual(names[:3], ["0.flac", "1.flac", "10.flac"])

    def test_fsdd_roles_follow_the_recording_index(self):
        for role, (low, high) in splits.FSDD_RANGES.items():
            indices = {int(splits.FSDD_NAME.match(os.path.basename(p)).group(3)) for p in splits.fsdd_split(role)}
            self.assertEqual(indices, set(range(low, high)), role)

    def test_keyword_sets_keep_the_keyword_out_of_its_negatives(self):
        for keyword in ("computer", "alexa"):
            for role in splits.ROLES:
                positives, negatives = splits.keyword_sets(keyword, role)
                self.assertFalse(set(positives) & set(negatives))
                self.assertFalse(any(f"{os.sep}{keyword}{os.sep}" in p for p in negatives), (keyword, role))


class MixingTest(unittest.TestCase):
    def test_snr_is_measured_over_the_speech_not_the_silence(self):
        rng = random.Random(3)
        tone = [int(8000 * math.sin(2 * math.pi * 440 * i / 16000)) for i in range(16000)]
        speech = array.array("h", [0] * 16000 + tone + [0] * 16000)  # a second of silence either side
        noise = array.array("h", [rng.randint(-3000, 3000) for _ in range(40000)])
        for snr in (10, 5, 0):
            mixed = mixing.mix_at_snr(speech, noise, snr, offset=123)
            diff = array.array("h", [b - a for a, b in zip(speech, mixed)])
            measured = 10 * math.log10(mixing.mean_power(tone) / mixing.mean_power(diff))
            self.assertAlmostEqual(measured, snr, delta=0.1)

    def test_silent_speech_is_left_alone(self):
        silent = array.array("h", [0] * 1000)
        self.assertEqual(mixing.mix_at_snr(silent, array.array("h", [5] * 10), 5), silent)

    def test_noise_segment_wraps_round_the_noise(self):
        noise = array.array("h", [1, 2, 3])
        self.assertEqual(list(mixing.noise_segment(noise, 7, 2)), [3, 1, 2, 3, 1, 2, 3])


@unittest.skipUnless(HAVE_TOOLS, "needs sox and espeak-ng (scripts/install-eval-deps.sh)")
class RepeatabilityTest(unittest.TestCase):
    """The same inputs give the same bytes: speech, noise, resampling, mixes, streams."""

    def _prepare(self, folder):
        bank = synth.noise_bank(os.path.join(folder, "noise"), splits.alsa_noise(), seconds=5)
        speech = []
        for i, voice in enumerate(("en-gb-x-rp+m7", "de+f4")):
            path = os.path.join(folder, f"s{i}.wav")
            synth.speak(path, "A short sentence for the check.", voice, 150 + 20 * i, 40)
            speech.append(path)
        resampled = os.path.join(folder, "alsa.wav")
        synth.resample(resampled, splits.alsa_voices()[0])
        speech.append(resampled)
        segments = prepare._segments_for(speech, "t", 1, (10, 5))
        prepare._render_streams(os.path.join(folder, "streams"), "t", segments, bank, seed=5)

    def test_two_runs_give_identical_files(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            self._prepare(a)
            self._prepare(b)
            files = sorted(os.path.relpath(os.path.join(d, f), a) for d, _, fs in os.walk(a) for f in fs)
            self.assertIn(os.path.join("streams", "t_00.wav"), files)
            match, mismatch, errors = filecmp.cmpfiles(a, b, files, shallow=False)
            self.assertEqual((mismatch, errors), ([], []))
            samples = wavio.read_pcm16(os.path.join(a, "streams", "t_00.wav"))
            self.assertGreater(len(samples), 16000 * 3)


class TrainingNoiseTest(unittest.TestCase):

    def test_the_banks_are_repeatable_and_share_no_noise_with_the_evaluation(self):
        banks = [
            (augment.training_noise_bank, ["hiss.wav", "pinkish.wav", "rumble.wav", "hum.wav", "babble.wav"]),
            (augment.room_noise_bank, ["hiss.wav", "pinkish.wav", "rumble.wav", "hum.wav", "babble2.wav",
                                       "babble4.wav", "babble8.wav", "music-chords.wav", "music-rhythm.wav",
                                       "tv.wav"]),
        ]
        for bank, expected in banks:
            with self.subTest(bank.__name__), tempfile.TemporaryDirectory() as a, \
                    tempfile.TemporaryDirectory() as b:
                speech = os.path.join(a, "talker.wav")
                wavio.write_pcm16(speech, array.array("h", (int(3000 * math.sin(i / 7.0)) for i in range(16000))))
                first = bank(os.path.join(a, "bank"), [speech])
                second = bank(os.path.join(b, "bank"), [speech])
                names = [os.path.basename(p) for p in first]
                self.assertEqual(names, expected)
                self.assertEqual(names, [os.path.basename(p) for p in second])
                for x, y in zip(first, second):
                    self.assertTrue(filecmp.cmp(x, y, shallow=False), x)
                    self.assertEqual(len(wavio.read_pcm16(x)), augment.RATE * augment.NOISE_SECONDS)
                evaluation = set(prepare.NOISE_KINDS)
                self.assertFalse(evaluation & {os.path.splitext(n)[0] for n in names})
                # Without usable talkers there is no babble and no TV, and the rest stays.
                alone = bank(os.path.join(a, "alone"), [])
                self.assertEqual([os.path.basename(p) for p in alone],
                                 [n for n in names if not n.startswith(("babble", "tv"))])


class CalibrationBackgroundTest(unittest.TestCase):

    def test_its_talk_is_none_of_the_evaluations_nor_trainings(self):
        texts = calibration_background.texts(300)
        self.assertEqual(texts, calibration_background.texts(300))
        self.assertEqual(len(set(texts)), 300)
        held_out = set(corpora.eval_background_texts(calibration_background.EVAL_TEXTS,
                                                     seed=calibration_background.EVAL_TEXT_SEED))
        self.assertFalse(held_out & set(texts))
        for text in texts:
            self.assertFalse(any(k in text.lower() for k in calibration_background.KEYWORD_WORDS), text)
        voices = set(corpora.EN_CALIBRATION_BACKGROUND_VOICES)
        self.assertFalse(voices & set(corpora.EN_EVAL_VOICES))
        self.assertFalse(voices & set(corpora.EN_BUILDER_VOICES_TRAIN))

    @unittest.skipUnless(HAVE_TOOLS, "needs sox and espeak-ng")
    def test_every_clip_comes_in_every_variant_and_two_runs_give_the_same_streams(self):
        def make(folder):
            noises = {}
            for i, kind in enumerate(calibration_background.NOISE_KINDS):
                noises[kind] = os.path.join(folder, kind + ".wav")
                rng = random.Random(i)
                wavio.write_pcm16(noises[kind], array.array("h", (int(rng.gauss(0, 2000)) for _ in range(16000))))
            clips = []
            for i in range(3):
                clips.append(os.path.join(folder, "clips", f"c{i}.wav"))
                os.makedirs(os.path.dirname(clips[-1]), exist_ok=True)
                wavio.write_pcm16(clips[-1], array.array(
                    "h", (int(4000 * math.sin(j * (0.05 + 0.02 * i))) for j in range(16000))))
            # A target the real clips alone reach: no synthetic talk is needed.
            return calibration_background.build(os.path.join(folder, "bg"), clips, noises, jobs=2,
                                                target_hours=0.001, log=lambda m: None)
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first, second = make(a), make(b)
            self.assertEqual([os.path.basename(p) for p in first], [os.path.basename(p) for p in second])
            for x, y in zip(first, second):
                self.assertTrue(filecmp.cmp(x, y, shallow=False), x)
            ids = []
            for stream in first:
                with open(stream[:-4] + ".segments.json", encoding="utf-8") as f:
                    ids += [entry[2] for entry in json.load(f)]
            self.assertEqual(len(ids), 3 * len(calibration_background.REAL_VARIANTS))
            for clip in ("c0", "c1", "c2"):
                kinds = sorted(i.rsplit(":", 1)[1].split("-")[0] for i in ids if f"_{clip}:" in i)
                self.assertEqual(kinds, sorted(v.split("-")[0] for v in calibration_background.REAL_VARIANTS), clip)
            # Made once: a second call reads the streams' list.
            self.assertEqual(make(a), first)


if __name__ == "__main__":
    unittest.main()
