"""Checks of the user match's bookkeeping: which takes build, calibrate, enroll and
test (never the same take twice, never a test take in a model), and the equal error
rate of its level sweep. The wake-word part needs ../shared/data and says so when absent."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "data"))

import splits  # noqa: E402
import user_match  # noqa: E402


class TakeRoles(unittest.TestCase):
    def test_folds_keep_model_enrollment_and_test_takes_apart(self):
        for name, table in (("test", user_match.FOLDS), ("calibration", user_match.CALIBRATION_FOLDS)):
            for fold, (model, enroll, test) in table.items():
                with self.subTest(split=name, fold=fold):
                    model, enroll, test = set(model), set(enroll), set(test)
                    self.assertTrue(model and enroll and test)
                    self.assertFalse(model & enroll or model & test or enroll & test)
                    train, calibration = map(set, user_match.digit_negative_indices(sorted(model)))
                    self.assertTrue(train and calibration)
                    self.assertFalse(train & calibration)
                    self.assertEqual(train | calibration, model)

    def test_calibration_split_never_reaches_the_test_takes(self):
        tested = set()
        for model, enroll, test in user_match.FOLDS.values():
            tested |= set(enroll) | set(test)
        for model, enroll, test in user_match.CALIBRATION_FOLDS.values():
            self.assertFalse((set(model) | set(enroll) | set(test)) & tested)
            self.assertTrue(set(model) | set(enroll) | set(test) <= set(user_match.MODEL_INDICES))


DATA = splits.shared_data_root()


@unittest.skipUnless(os.path.isdir(os.path.join(DATA, "wake-words")), f"needs the shared recordings in {DATA}")
class WakeWordNegatives(unittest.TestCase):
    def test_only_training_and_calibration_takes_apart(self):
        train, calibration = user_match.wake_word_negatives(DATA)
        evaluation = set()
        for phrase in splits.WAKE_WORD_FOLDERS:
            evaluation |= set(splits.wake_word_split(phrase, "evaluation", DATA))
        self.assertTrue(train and calibration)
        self.assertFalse(set(train) & set(calibration))
        self.assertFalse((set(train) | set(calibration)) & evaluation)


class EqualErrorRate(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("apart", [70, 80, 90], [10, 20, 30], 0.0),
            ("the same scores", [20] * 4, [20] * 4, 0.5),
            ("swapped", [10, 20], [70, 80], 1.0),
            ("one genuine miss of four, impostors never detected", [-1, 60, 70, 80], [-1] * 8, 0.2),
            ("one impostor of four above every genuine", [50, 60], [10, 20, 30, 90], 0.25),
        ]
        for name, genuine, impostor, expected in cases:
            with self.subTest(name):
                self.assertAlmostEqual(user_match.equal_error_rate(genuine, impostor), expected)

    def test_no_trials_gives_no_rate(self):
        self.assertIsNone(user_match.equal_error_rate([], [1]))
        self.assertIsNone(user_match.equal_error_rate([1], []))


if __name__ == "__main__":
    unittest.main()
