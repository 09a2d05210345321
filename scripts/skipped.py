#!/usr/bin/env python3
"""One line naming everything the test stages skipped, and why.

    skipped.py REPORTS STAGE...

Each STAGE (gcc, asan, tsan, wine, arm64) left in the folder REPORTS what it
skipped: STAGE.xml, CTest's JUnit report (--output-junit), whose skipped
tests give their reason in the GoogleTest output ("FILE:LINE: Skipped" and
the message; the Python checks run by a test that passed name theirs in its
verbose output), and STAGE.skipped, lines "WHAT: WHY" the stage's script wrote
for parts it left out. Tests of one suite skipped for one reason are named
together. A stage with neither file is reported as without a record (it
did not run, or ran before reports were kept); a stage with nothing skipped
is not named. The exit status is 0 unless the arguments are wrong.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

STAGE_NAMES = {
    "gcc": "gcc suite",
    "asan": "ASan/UBSan suite",
    "tsan": "TSan suite",
    "wine": "Windows DLL under Wine",
    "arm64": "aarch64 under qemu",
}
SKIP_MESSAGE = re.compile(r":\d+: Skipped\n(.*?)\n\[  SKIPPED \]", re.DOTALL)
# A check skipped inside a test that runs Python's unittest with -v:
# "test_name (module.Class.test_name) ... skipped 'why'".
UNITTEST_SKIP = re.compile(r"^(\w+) \(([\w.]+)\)\s*\.\.\. skipped '(.*)'$", re.MULTILINE)


def skipped_tests(junit_path):
    """(test name, reason) of every skipped test of a JUnit report."""
    found = []
    for case in ElementTree.parse(junit_path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        output = case.findtext("system-out") or ""
        if skipped is None:
            for method, where, reason in UNITTEST_SKIP.findall(output):
                where = where[:-len(method) - 1] if where.endswith("." + method) else where
                found.append((f"{case.get('name', '')}/{where}.{method}", reason))
            continue
        match = SKIP_MESSAGE.search(output)
        reason = " ".join(match.group(1).split()) if match else ""
        if not reason:
            reason = "no reason given" if match else (skipped.get("message") or "not run")
        found.append((case.get("name", "").split("  #")[0], reason))
    return found


def merged_reasons(reasons):
    """Reasons that differ only in their first word, as one: "A, B is not built ..."."""
    by_rest = {}
    for reason in reasons:
        first, _, rest = reason.partition(" ")
        by_rest.setdefault(rest, []).append(first)
    texts = []
    for rest, firsts in by_rest.items():
        if len(firsts) > 1 and rest:
            plural = "are " + rest[3:] if rest.startswith("is ") else rest
            texts.append(", ".join(dict.fromkeys(firsts)) + " " + plural)
        else:
            texts.extend(first + (" " + rest if rest else "") for first in firsts)
    return "; ".join(texts)


def grouped(tests):
    """The skipped tests by suite: "Suite.Test (why)" or "Suite: N tests (why)"."""
    suites = {}
    for name, reason in tests:
        suite = name.rsplit(".", 1)[0] if "." in name else name
        suites.setdefault(suite, []).append((name, reason))
    parts = []
    for suite, cases in suites.items():
        reasons = list(dict.fromkeys(reason for _, reason in cases))
        if len(cases) == 1:
            parts.append(f"{cases[0][0]} ({reasons[0]})")
        else:
            parts.append(f"{suite}: {len(cases)} tests ({merged_reasons(reasons)})")
    return parts


def stage_skips(reports, stage):
    """The parts of one stage's line; None when it left no record."""
    junit = os.path.join(reports, stage + ".xml")
    notes = os.path.join(reports, stage + ".skipped")
    if not os.path.exists(junit) and not os.path.exists(notes):
        return None
    parts = []
    if os.path.exists(junit):
        parts += grouped(skipped_tests(junit))
    if os.path.exists(notes):
        with open(notes, encoding="utf-8") as lines:
            parts += [line.strip() for line in lines if line.strip()]
    return parts


def summary(reports, stages):
    pieces = []
    for stage in stages:
        parts = stage_skips(reports, stage)
        name = STAGE_NAMES.get(stage, stage)
        if parts is None:
            pieces.append(f"{name}: no record of what it skipped (it did not run or kept no report)")
        elif parts:
            pieces.append(f"{name}: " + "; ".join(parts))
    if not pieces:
        return "skipped: nothing (" + ", ".join(STAGE_NAMES.get(s, s) for s in stages) + ")"
    return "skipped: " + " | ".join(pieces)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    try:
        print(summary(argv[1], argv[2:]))
    except ElementTree.ParseError as error:
        print(f"skipped: a report of {argv[1]} is not JUnit XML: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
