"""Checks of skipped.py: make test's one line of what its stages skipped."""

import os
import tempfile
import unittest

import skipped

CASE = """<testcase name="{name}" status="{status}">{skip}<system-out>[ RUN      ] {name}
{body}
</system-out></testcase>"""


def case(name, reason=None):
    if reason is None:
        return CASE.format(name=name, status="run", skip="", body="[       OK ] " + name)
    body = f"../tests/x_test.cpp:12: Skipped\n{reason}\n[  SKIPPED ] {name} (0 ms)"
    return CASE.format(name=name, status="notrun", skip='<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>',
                       body=body)


class SkipSummary(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="kx-skipped-")
        self.reports = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.reports, name), "w", encoding="utf-8") as out:
            out.write(text)

    def junit(self, stage, *cases):
        self.write(stage + ".xml", '<?xml version="1.0"?><testsuite>' + "".join(cases) + "</testsuite>")

    def test_names_each_skipped_group_with_its_reason_and_no_test_that_ran(self):
        self.junit("gcc", case("Kernels.Ran"),
                   case("Kernels.NeonA", "ShapeNeon is not built for this target"),
                   case("Kernels.NeonB", "MelNeon is not built for this target"),
                   case("Leak.Check", "the leak check needs\nthe leak checker"))
        self.write("wine.skipped", "the road (no recordings in /x)\n")
        line = skipped.summary(self.reports, ["gcc", "wine"])
        self.assertEqual(line, "skipped: gcc suite: Kernels: 2 tests (ShapeNeon, MelNeon are not built for this "
                               "target); Leak.Check (the leak check needs the leak checker) | Windows DLL under "
                               "Wine: the road (no recordings in /x)")
        self.assertNotIn("Ran", line)

    def test_names_the_python_checks_a_passing_test_skipped(self):
        output = ("test_ran (test_data.SplitTest.test_ran) ... ok\n"
                  "test_sizes (test_data.SplitTest.test_sizes) ... skipped 'needs the shared recordings'\n"
                  "test_roles (test_data.SplitTest.test_roles) ... skipped 'needs the shared recordings'")
        self.junit("gcc", CASE.format(name="DataPreparation", status="run", skip="", body=output))
        self.assertEqual(skipped.summary(self.reports, ["gcc"]),
                         "skipped: gcc suite: DataPreparation/test_data.SplitTest: 2 tests "
                         "(needs the shared recordings)")

    def test_says_nothing_was_skipped_only_when_nothing_was(self):
        self.junit("gcc", case("A.B"))
        self.write("wine.skipped", "")
        self.assertEqual(skipped.summary(self.reports, ["gcc", "wine"]),
                         "skipped: nothing (gcc suite, Windows DLL under Wine)")

    def test_a_stage_without_a_record_is_named(self):
        self.junit("gcc", case("A.B"))
        self.assertIn("ASan/UBSan suite: no record", skipped.summary(self.reports, ["gcc", "asan"]))


if __name__ == "__main__":
    unittest.main()
