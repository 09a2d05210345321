#!/usr/bin/env python3
"""User match through the module's road, on the labelled fsdd digits.

    python3 scripts/eval/user_match.py [--build BUILD] [--data DIR] [--work DIR]
        [--digits 0,9,7] [--folds 1,2] [--jobs 4] [--reuse-models] [--out REPORT.md]
        [--split test|calibration] [--build-options "OPTIONS"]

For every digit and fold a base model is built with `kxvedra build-model` from
recording indices that the enrollment and the tests never use; each of the six
speakers is then enrolled with five takes (`kxvedra enroll`, which verifies
every take with VerifyUserKeyword first and trains with the accepted ones), an
arming pattern is built for the speaker (`kxvedra arm`), the detector stand-in
runs over five other takes of every speaker (`kxvedra detect`) and every
result block is decoded by the module (`kxvedra parse`).

    base model from indices 10-39 (one per digit, both folds): the other
    digits of indices 10-29 and the wake-word phrases' training takes as
    negatives, the other digits of 30-39 and the phrases' calibration takes
    as calibration negatives (the level table's thresholds), 64 Gaussians of
    the search background and 32 of the user background
    fold 1: enrollment 0-4, tests 5-9
    fold 2: enrollment 5-9, tests 0-4

--split calibration runs the same road inside the model's indices (models
from 10-29, enrollment and tests on 30-39 in two folds) for choosing how the
models are built without looking at takes 0-9; --build-options passes
further options to `kxvedra build-model`.

A trial is one test take against one enrolled speaker's pattern: genuine when
the speaker said it, impostor otherwise. It is accepted when a result block of
the take parses with a user match. A take in which the keyword is not detected
is refused, and a speaker who cannot enroll refuses all his genuine takes
(no impostor trials are counted against a pattern that does not exist).

Two patterns per speaker: one with the levels the config and the stream give
(the device at its defaults: refused and accepted rates), and one whose
stored USER_CONF_LVL is 0, so the detector reports the user level (0-99) of
every detected take whose user score clears the bottom of the table: the
equal error rate sweeps that level, pooled over speakers and per speaker.

fsdd files are 8 kHz and trimmed to the word: each is resampled to 16 kHz by
sox, brought to -25 dBFS and padded with 0.5 s of low noise either side, as
the end-point detector needs. Writes REPORT.md (default BUILD/eval/user_match.md)
and a .json beside it. Progress goes to standard error.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts", "data"))
import splits  # noqa: E402
import wavio  # noqa: E402

SPEAKERS = ("george", "jackson", "lucas", "nicolas", "theo", "yweweler")
DIGITS = ("zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine")
# fold: (base model indices, enrollment indices, test indices)
MODEL_INDICES = range(10, 40)
FOLDS = {
    1: (MODEL_INDICES, range(0, 5), range(5, 10)),
    2: (MODEL_INDICES, range(5, 10), range(0, 5)),
}
# --split calibration: the same road inside the model's indices, for choosing
# how the models are built without looking at takes 0-9.
CALIBRATION_FOLDS = {
    1: (range(10, 30), range(30, 35), range(35, 40)),
    2: (range(10, 30), range(35, 40), range(30, 35)),
}
# The other digits of the model's indices: the first two thirds train the
# model, the rest (with the wake-word phrases' calibration takes) calibrate its
# level table, so the thresholds come from negatives the trainer never saw.
NEGATIVE_SHARE = 2 / 3
# Chosen on --split calibration: more search-background Gaussians keep the
# keyword's own takes of other sessions above the keyword level; a larger
# user background refuses fewer of the enrolled speaker's takes.
BUILD_OPTIONS = "--background-components 64 --user-components 32"
SPEECH_RMS = 1843.0  # -25 dBFS
PAD_SAMPLES = 8000  # 0.5 s
PAD_NOISE = 16  # uniform +-16, about -71 dBFS
USER_LEVEL_OFFSET = 64 + 12  # user_conf_lvl in the stream: stream header, section header, table offset 12


class EvalError(RuntimeError):
    pass


def progress(text):
    print(f"user_match: {text}", file=sys.stderr, flush=True)


def run(command, what, ok=(0,)):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode not in ok:
        raise EvalError(f"{what}: exit status {result.returncode}\n{result.stderr.strip()[-2000:]}")
    return result


def fsdd_name(digit, speaker, index):
    return f"{digit}_{speaker}_{index}.wav"


def prepare(source, target):
    """16 kHz, -25 dBFS, 0.5 s of seeded low noise either side."""
    if os.path.exists(target):
        return
    resampled = target + ".16k.wav"
    run(["sox", "-R", source, "-r", "16000", "-b", "16", "-c", "1", resampled], f"sox {source}")
    try:
        samples = wavio.read_pcm16(resampled)
    finally:
        os.unlink(resampled)
    rms = math.sqrt(sum(s * s for s in samples) / max(1, len(samples))) or 1.0
    gain = SPEECH_RMS / rms
    rng = random.Random(os.path.basename(source))
    pad = lambda: [rng.randint(-PAD_NOISE, PAD_NOISE) for _ in range(PAD_SAMPLES)]  # noqa: E731
    body = [max(-32768, min(32767, int(round(s * gain)))) for s in samples]
    wavio.write_pcm16(target, pad() + body + pad())


def digit_negative_indices(model_indices):
    """(training, calibration) indices of the other digits' takes."""
    indices = list(model_indices)
    cut = int(round(len(indices) * NEGATIVE_SHARE))
    return indices[:cut], indices[cut:]


def wake_word_negatives(data):
    """(training, calibration) takes of the wake-word phrases: never their evaluation part."""
    train, calibration = [], []
    for phrase in splits.WAKE_WORD_FOLDERS:
        train += splits.wake_word_split(phrase, "train", data)
        calibration += splits.wake_word_split(phrase, "calibration", data)
    return train, calibration


def write_list(path, files):
    with open(path, "w") as f:
        f.write("".join(os.path.abspath(p) + "\n" for p in files))


class Road:
    """The workbench commands, one subprocess each."""

    def __init__(self, kxvedra, store, phrase):
        self.kxvedra = kxvedra
        self.store = store
        self.selector = f"{phrase}:en-US"

    def enroll(self, user_data, takes):
        result = run([self.kxvedra, "enroll", "--json", "--keyword", self.selector, "--models", self.store,
                      "--user-data", user_data] + takes, f"enroll {user_data}", ok=(0, 1, 3))
        lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
        if not lines:
            raise EvalError(f"enroll {user_data}: no JSON\n{result.stderr[-2000:]}")
        return lines[-1]

    def arm(self, user_data, pattern):
        run([self.kxvedra, "arm", "--json", "--models", self.store, "--user-data", user_data, "--out", pattern,
             self.selector], f"arm {pattern}")

    def detect_and_parse(self, pattern, takes, folder):
        """{take: [(user_match, levels)]} for every firing of the detector."""
        os.makedirs(folder, exist_ok=True)
        result = run([self.kxvedra, "detect", "--json", "--out", folder, pattern] + takes, f"detect {pattern}")
        firings = {}
        blocks = []
        for line in result.stdout.splitlines():
            if not line.startswith("{"):
                continue
            record = json.loads(line)
            firings[record["file"]] = []
            for d in record.get("detections", []):
                if d.get("result"):
                    blocks.append((record["file"], d["result"]))
        if blocks:
            # 1 (or 3 in later workbenches) when the module refused a block.
            parsed = run([self.kxvedra, "parse", "--json", "--pattern", pattern] + [b for _, b in blocks],
                         f"parse {pattern}", ok=(0, 1, 3))
            answers = {}
            for line in parsed.stdout.splitlines():
                if line.startswith("{"):
                    record = json.loads(line)
                    answers[record["file"]] = record
            for take, block in blocks:
                answer = answers.get(block)
                # A block the module refused (levels below every threshold) is no user match.
                firings[take].append((bool(answer and answer.get("user_match")),
                                      answer.get("levels", []) if answer else []))
        return firings


def scan_level_option(kxvedra):
    """The scan's keyword level option: --level, or --sensitivity in workbenches before the rename."""
    text = run([kxvedra, "scan", "--help"], "scan --help", ok=(0, 1, 2)).stdout
    return "--level" if "--level" in text else "--sensitivity"


def user_level_of(firings):
    """The take's score for the sweep: the best user level of a user match, -1 without one."""
    levels = [lv[1] for match, lv in firings if match and len(lv) >= 2]
    return max(levels) if levels else -1


def equal_error_rate(genuine, impostor):
    """EER of integer scores (higher = more the user), by linear interpolation at the crossing."""
    if not genuine or not impostor:
        return None
    points = []
    for t in range(-1, 101):
        frr = sum(1 for s in genuine if s < t) / len(genuine)
        far = sum(1 for s in impostor if s >= t) / len(impostor)
        points.append((t, frr, far))
    for (t0, frr0, far0), (t1, frr1, far1) in zip(points, points[1:]):
        d0, d1 = far0 - frr0, far1 - frr1
        if d0 >= 0 >= d1:
            if d0 == d1:
                return (frr0 + far0) / 2
            w = d0 / (d0 - d1)
            return (frr0 + w * (frr1 - frr0) + far0 + w * (far1 - far0)) / 2
    return min(max(frr, far) for _, frr, far in points)


def evaluate(options, kxvedra, digit, fold, audio):
    phrase = DIGITS[digit]
    model_indices, enroll_indices, test_indices = options.folds_table[fold]
    tag = f"{phrase}_fold{fold}"
    work = os.path.join(options.work, tag)
    # One base model per digit: both folds share it.
    model_work = os.path.join(options.work, phrase)
    store = os.path.join(model_work, "store")
    os.makedirs(work, exist_ok=True)
    os.makedirs(model_work, exist_ok=True)
    config = os.path.join(store, "en-US", "config")
    if not ((options.reuse_models or fold != min(options.fold_list)) and os.path.exists(config)):
        positives = [audio(digit, s, i) for s in SPEAKERS for i in model_indices]
        train_indices, calibration_indices = digit_negative_indices(model_indices)
        others = lambda indices: [audio(d, s, i) for s in SPEAKERS for d in range(10)  # noqa: E731
                                  if d != digit for i in indices]
        negatives = others(train_indices) + options.wake_words[0]
        calibration = others(calibration_indices) + options.wake_words[1]
        write_list(os.path.join(model_work, "positives.txt"), positives)
        write_list(os.path.join(model_work, "negatives.txt"), negatives)
        write_list(os.path.join(model_work, "calibration-negatives.txt"), calibration)
        if os.path.exists(store):
            shutil.rmtree(store)
        progress(f"{tag}: building the base model ({len(positives)} positives, {len(negatives)} negatives, "
                 f"{len(calibration)} calibration negatives)")
        run([kxvedra, "build-model", "--json", "--phrase", phrase, "--locale", "en-US", "--out", store,
             *options.build_options.split(),
             "--positives", "@" + os.path.join(model_work, "positives.txt"),
             "--negatives", "@" + os.path.join(model_work, "negatives.txt"),
             "--calibration-negatives", "@" + os.path.join(model_work, "calibration-negatives.txt")],
            f"build-model {phrase}")
    levels = {}
    with open(config) as f:
        for line in f:
            if ":" in line and "//" not in line:
                key, value = line.split(":", 1)
                levels[key.strip()] = value.strip()
    road = Road(kxvedra, store, phrase)
    tests = [(s, audio(digit, s, i)) for s in SPEAKERS for i in test_indices]
    test_files = [f for _, f in tests]
    # The keyword stage on its own: the base model at the keyword level a user's pattern is armed with.
    model_file = os.path.join(store, "en-US", levels["MODEL_NAME"])
    scanned = run([kxvedra, "scan", "--json", "--model", model_file, scan_level_option(kxvedra),
                   levels["KEYWORD_CONF_LVL"]] + test_files, f"scan {tag}")
    keyword_found = {}
    for line in scanned.stdout.splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            keyword_found[record["file"]] = bool(record["detections"])

    def one_speaker(speaker):
        folder = os.path.join(work, speaker)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        user_data = os.path.join(folder, "user.bin")
        takes = [audio(digit, speaker, i) for i in enroll_indices]
        enrolled = road.enroll(user_data, takes)
        accepted = sum(1 for r in enrolled.get("recordings", []) if r.get("accepted"))
        entry = {"speaker": speaker, "enrolled": bool(enrolled.get("enrolled")), "takes_accepted": accepted,
                 "outcome": enrolled.get("outcome"), "verify_levels": [r.get("level") for r in
                                                                       enrolled.get("recordings", [])]}
        if not entry["enrolled"]:
            entry["default"] = entry["sweep"] = None
            return entry
        default_pattern = os.path.join(folder, "default.pattern")
        road.arm(user_data, default_pattern)
        # The same enrollment with the stream's USER_CONF_LVL at 0: every level reported.
        sweep_data = os.path.join(folder, "user-level-0.bin")
        with open(user_data, "rb") as f:
            stream = bytearray(f.read())
        if stream[64 - 32:64 - 28] != b"MSXK" or len(stream) < USER_LEVEL_OFFSET + 4:
            raise EvalError(f"{user_data}: not one section where it was expected")
        stream[USER_LEVEL_OFFSET:USER_LEVEL_OFFSET + 4] = (0).to_bytes(4, "little")
        with open(sweep_data, "wb") as f:
            f.write(stream)
        sweep_pattern = os.path.join(folder, "sweep.pattern")
        road.arm(sweep_data, sweep_pattern)
        default = road.detect_and_parse(default_pattern, test_files, os.path.join(folder, "default"))
        sweep = road.detect_and_parse(sweep_pattern, test_files, os.path.join(folder, "sweep"))
        entry["default"] = {f: any(m for m, _ in default.get(f, [])) for f in test_files}
        entry["sweep"] = {f: user_level_of(sweep.get(f, [])) for f in test_files}
        return entry

    progress(f"{tag}: enrolling and testing {len(SPEAKERS)} speakers")
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        speakers = list(pool.map(one_speaker, SPEAKERS))
    speaker_of = dict((f, s) for s, f in tests)
    result = {"digit": digit, "phrase": phrase, "fold": fold, "levels": levels, "speakers": []}
    pooled_genuine, pooled_impostor = [], []
    refused = [0, 0]  # genuine refused, genuine trials (default levels)
    accepted = [0, 0]  # impostor accepted, impostor trials
    for entry in speakers:
        name = entry["speaker"]
        genuine = [f for f in test_files if speaker_of[f] == name]
        impostor = [f for f in test_files if speaker_of[f] != name]
        row = dict(entry)
        if entry["sweep"] is None:
            g, i = [-1] * len(genuine), []
            refused[0] += len(genuine)
            refused[1] += len(genuine)
            row["refused"] = len(genuine)
            row["accepted_impostors"] = None
        else:
            g = [entry["sweep"][f] for f in genuine]
            i = [entry["sweep"][f] for f in impostor]
            row["refused"] = sum(1 for f in genuine if not entry["default"][f])
            row["accepted_impostors"] = sum(1 for f in impostor if entry["default"][f])
            refused[0] += row["refused"]
            refused[1] += len(genuine)
            accepted[0] += row["accepted_impostors"]
            accepted[1] += len(impostor)
        row["keyword_missed"] = sum(1 for f in genuine if not keyword_found.get(f))
        row["genuine_levels"], row["impostor_levels"] = g, i
        row["eer"] = equal_error_rate(g, i)
        pooled_genuine += g
        pooled_impostor += i
        result["speakers"].append(row)
    result["pooled_eer"] = equal_error_rate(pooled_genuine, pooled_impostor)
    result["genuine_refused"] = refused
    result["impostors_accepted"] = accepted
    result["genuine_levels"], result["impostor_levels"] = pooled_genuine, pooled_impostor
    return result


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def percent(value):
    return "–" if value is None else f"{100.0 * value:.1f} %"


def ratio(pair):
    return f"{percent(pair[0] / pair[1]) if pair[1] else '–'} ({pair[0]}/{pair[1]})"


def report(results, options):
    lines = ["# User match through the module's road (fsdd digits)", "",
             "Enrollment with `kxvedra enroll` (VerifyUserKeyword on each take, then "
             "ComputeAndAddUserModelData), patterns from `kxvedra arm`, the detector stand-in "
             "`kxvedra detect`, result blocks decoded by `kxvedra parse`. One base model per word from "
             "indices 10-39 of all six speakers (other digits of indices 10-29 and the wake-word phrases' "
             "training takes as negatives, other digits of 30-39 and the phrases' calibration takes as "
             "calibration negatives); fold 1 "
             "enrolls on takes 0-4 and tests 5-9, fold 2 the other way round. Every enrolled speaker's pattern meets 5 takes of each of the six "
             "speakers. A missed keyword is a refusal; a speaker who cannot enroll refuses his own takes.", "",
             "| word | pooled EER (both folds) | refused at the default levels | impostors accepted | "
             "speakers not enrolled | own takes without the keyword at KEYWORD_CONF_LVL | "
             "EER over detected takes | spread of the speakers' 90th-percentile impostor level | "
             "per-speaker EERs (%) |",
             "|---|---|---|---|---|---|---|---|---|"]
    by_word = {}
    for r in results:
        by_word.setdefault(r["phrase"], []).append(r)
    summary = {}
    for phrase, rs in by_word.items():
        genuine = sum((r["genuine_levels"] for r in rs), [])
        impostor = sum((r["impostor_levels"] for r in rs), [])
        refused = [sum(r["genuine_refused"][k] for r in rs) for k in (0, 1)]
        accepted = [sum(r["impostors_accepted"][k] for r in rs) for k in (0, 1)]
        not_enrolled = [f"{s['speaker']} (fold {r['fold']})" for r in rs for s in r["speakers"] if not s["enrolled"]]
        missed = sum(s.get("keyword_missed", 0) for r in rs for s in r["speakers"])
        per = [s["eer"] for r in rs for s in r["speakers"] if s["eer"] is not None]
        eer = equal_error_rate(genuine, impostor)
        summary[phrase] = {"eer": eer, "refused": refused, "accepted": accepted}
        per_text = " ".join(f"{100 * e:.0f}" for e in per)
        # The verifier alone: takes in which the detector fired with the user
        # level reported (a level of -1 is no firing).
        detected = equal_error_rate([g for g in genuine if g >= 0], [i for i in impostor if i >= 0])
        tails = [percentile(s["impostor_levels"], 0.9) for r in rs for s in r["speakers"] if s["impostor_levels"]]
        spread = statistics.pstdev(tails) if len(tails) >= 2 else None
        summary[phrase].update({"detected_eer": detected, "impostor_p90_spread": spread})
        lines.append(f"| {phrase} | {percent(eer)} | {ratio(refused)} | {ratio(accepted)} | "
                     f"{', '.join(not_enrolled) or 'none'} | {missed}/{len(genuine)} | {percent(detected)} | "
                     f"{'–' if spread is None else f'{spread:.1f} levels'} | {per_text} |")
    lines += ["", "Per fold:", "", "| word | fold | levels (keyword-only, user recording, keyword, user) | "
              "pooled EER | refused | accepted | verify levels of the enrollment takes per speaker |",
              "|---|---|---|---|---|---|---|"]
    for r in results:
        lv = r["levels"]
        levels = "/".join(lv.get(k, "?") for k in ("KEYWORD_ONLY_CONF_LVL", "USER_RECORDING_CONF_LVL",
                                                     "KEYWORD_CONF_LVL", "USER_CONF_LVL"))
        verify = "; ".join(f"{s['speaker']} " + ",".join("–" if v is None else str(v) for v in s["verify_levels"])
                           for s in r["speakers"])
        lines.append(f"| {r['phrase']} | {r['fold']} | {levels} | {percent(r['pooled_eer'])} | "
                     f"{ratio(r['genuine_refused'])} | {ratio(r['impostors_accepted'])} | {verify} |")
    return "\n".join(lines) + "\n", summary


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", default=os.path.join(os.path.dirname(ROOT), "shared", "data"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--digits", default="0,9,7")
    parser.add_argument("--folds", default="1,2")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--reuse-models", action="store_true")
    parser.add_argument("--build-options", default=BUILD_OPTIONS,
                        help=f"further kxvedra build-model options (default: {BUILD_OPTIONS})")
    parser.add_argument("--split", choices=("test", "calibration"), default="test",
                        help="test: models from 10-39, takes 0-9; calibration: models from 10-29, takes 30-39")
    parser.add_argument("--out", default=None)
    options = parser.parse_args(argv)
    suffix = "" if options.split == "test" else "_calibration"
    options.work = options.work or os.path.join(options.build, "eval", "user_match" + suffix)
    options.out = options.out or os.path.join(options.build, "eval", f"user_match{suffix}.md")
    options.folds_table = FOLDS if options.split == "test" else CALIBRATION_FOLDS
    kxvedra = os.path.join(options.build, "tools", "kxvedra", "kxvedra")
    if not os.access(kxvedra, os.X_OK):
        raise SystemExit(f"user_match: {kxvedra}: not built (make build)")
    fsdd = os.path.join(options.data, "fsdd")
    if not os.path.isdir(fsdd):
        raise SystemExit(f"user_match: {fsdd}: not a folder (the shared recordings; see --data)")
    digits = [int(d) for d in options.digits.split(",") if d]
    folds = [int(f) for f in options.folds.split(",") if f]
    options.fold_list = folds
    if any(d not in range(10) for d in digits) or any(f not in FOLDS for f in folds):
        raise SystemExit("user_match: --digits takes 0-9, --folds 1 and 2")
    try:
        options.wake_words = wake_word_negatives(options.data)
    except splits.DataError as error:
        raise SystemExit(f"user_match: {error}")
    audio_folder = os.path.join(options.work, "audio")
    os.makedirs(audio_folder, exist_ok=True)

    def audio(digit, speaker, index):
        return os.path.join(audio_folder, fsdd_name(digit, speaker, index))

    wanted = set()
    for f in folds:
        model_indices, enroll_indices, test_indices = options.folds_table[f]
        for d in digits:
            for s in SPEAKERS:
                for i in list(model_indices) + list(enroll_indices) + list(test_indices):
                    wanted.add((d, s, i))
                for other in range(10):
                    for i in model_indices:
                        wanted.add((other, s, i))
    missing = [w for w in sorted(wanted) if not os.path.exists(audio(*w))]
    if missing:
        progress(f"preparing {len(missing)} recordings")
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        list(pool.map(lambda w: prepare(os.path.join(fsdd, fsdd_name(*w)), audio(*w)), missing))

    results = []
    try:
        for d in digits:
            for f in folds:
                results.append(evaluate(options, kxvedra, d, f, audio))
    except EvalError as error:
        raise SystemExit(f"user_match: {error}")
    text, summary = report(results, options)
    os.makedirs(os.path.dirname(os.path.abspath(options.out)), exist_ok=True)
    with open(options.out, "w") as f:
        f.write(text)
    with open(os.path.splitext(options.out)[0] + ".json", "w") as f:
        json.dump({"results": results, "summary": summary}, f, indent=1)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
