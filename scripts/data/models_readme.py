#!/usr/bin/env python3
"""Writes models/README.md: what each shipped base model is made of.

Only inputs that are the same on every run go in (list sizes, tool
versions, the model folders' config and the calibration that build-model
reports), so the README is as reproducible as the models.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corpora  # noqa: E402
import splits  # noqa: E402

ROLES = ("positives", "negatives", "calibration-positives", "calibration-negatives")


def count_lines(path):
    with open(path, encoding="utf-8") as f:
        return sum(1 for line in f if line.strip())


def composition(lists, model):
    """{role: {kind: count}} from a model's four lists."""
    table = {}
    for role in ROLES:
        kinds = {}
        with open(os.path.join(lists, f"{model}.{role}.txt"), encoding="utf-8") as f:
            for line in f:
                path = line.strip()
                if not path:
                    continue
                parts = path.split(os.sep)
                if "alexa-padded" in parts:
                    kind = "wake-words/alexa"
                elif "wake-words" in parts:
                    kind = "wake-words/" + parts[parts.index("wake-words") + 1]
                elif "fsdd" in parts:
                    kind = "fsdd"
                elif "noise" in os.path.basename(path):
                    kind = "sox noise"
                else:
                    kind = "espeak-ng"
                kinds[kind] = kinds.get(kind, 0) + 1
        table[role] = kinds
    return table


def calibration_rows(summary_path):
    """The level / false-alarm table of build-model's JSON summary, every fifth level."""
    with open(summary_path, encoding="utf-8") as f:
        summary = json.load(f)
    rows = [f"Level for 1 false alarm per hour: {summary.get('level_for_1_fa_per_hour')}; "
            f"for 1 per 10 hours: {summary.get('level_for_1_fa_per_10_hours')}. "
            f"Model {summary.get('model_bytes')} bytes, states {summary.get('states')}, "
            f"{summary.get('gaussians')} Gaussians. False alarms counted over "
            f"{summary.get('calibration_hours', 0):.2f} h without the keyword, "
            f"{summary.get('calibration_background_hours', 0):.2f} h of it calibration background; misses "
            "over the calibration keywords in every condition.", "",
            "| level | false alarms per hour | miss rate |", "|---|---|---|"]
    for entry in summary.get("calibration", []):
        if entry["level"] % 5 == 0 or entry["level"] == 99:
            rows.append(f"| {entry['level']} | {entry['false_alarms_per_hour']:g} | "
                        f"{100 * entry['miss_rate']:.1f} % |")
    return rows


CONDITION_LINE = re.compile(r"^//   (.+) (\d+): (-?\d+), (-?\d+), (-?\d+); ([0-9.e+-]+) %$")


def condition_rows(config):
    """The calibration keywords' levels by condition, from the config's comment."""
    rows = []
    for line in config.splitlines():
        match = CONDITION_LINE.match(line)
        if match:
            name, count, p10, p50, p90, below = match.groups()
            rows.append(f"| {name} | {count} | {p10} | {p50} | {p90} | {below} % |")
    if not rows:
        return []
    return (["Levels of the calibration keywords by condition (noise rows: every SNR from 0 to 20 dB and every "
             "room; level -1: below level 0):", "",
             "| condition | keywords | 10th percentile | median | 90th percentile | below the default level |",
             "|---|---|---|---|---|---|"] + rows)


ROOMS_TEXT = [
    "## Rooms and noise",
    "",
    "The builder (`kxvedra build-model --noises --rooms`, room_conditions.h and noise_mixing.h) trains and "
    "calibrates on the keyword in the rooms devices live in. Each positive of every role gets three room "
    "copies, each negative one: reverberant (impulse responses the builder generates itself: a direct "
    "path, image-source early reflections and an exponentially decaying noise tail, reverberation 0.2-0.9 "
    "s, 30-150 m3, talker at 0.5-4 m), far (the talker at -45 to -20 dBFS over a noise floor 30-40 dB "
    "below), speed 0.9-1.1 (positives only) and reverberant far, taken in turn. Then every recording and "
    "room copy gets two noisy copies, the noises and 20, 16, 12, 9, 6, 3 and 0 dB SNR taken in turn; the "
    "copies under 6 dB calibrate but do not train (`--training-snr-floor 6`). A positive's copies keep the "
    "keyword span found in the clean recording (moved with a speed change). The noises are made by "
    "scripts/data/augment.py (room_noise_bank): hiss, a pinkish noise, rumble, mains "
    "hum; babble of 2, 4 and 8 talkers from the en-US training negatives (real people and the training "
    "voices of espeak-ng); synthesised chords, a drum pattern with a plucked melody, and one talker over "
    "music (TV). The evaluation mixes other noises (sox's white, pink and brown noise and alsa-utils' "
    "Noise.wav): no model is evaluated on a noise it was trained with. The tables below count the clean "
    "recordings.",
]

ROOMS_CALIBRATION_TEXT = (
    "As `kxvedra build-model` reports it for each model's calibration sets, whose every room and noise "
    "condition counts in one level table. The false alarms are counted over the calibration negatives "
    "with their copies and over a calibration background of over three hours (scripts/data/"
    "calibration_background.py: the real calibration negatives clean and in eight variants, and generated "
    "paragraphs in the calibration voices and 24 more espeak-ng voices that neither training nor "
    "evaluation uses), so that one false alarm an hour is counted rather than extrapolated; `make eval` "
    "measures the en-US model on over ten hours of held-out audio.")


def config_text(store, locale):
    with open(os.path.join(store, locale, "config"), encoding="utf-8", errors="replace") as f:
        return f.read().rstrip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lists", required=True)
    parser.add_argument("--versions", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--damaged", help="list of recordings left out as damaged")
    args = parser.parse_args()
    with open(args.versions, encoding="utf-8") as f:
        versions = json.load(f)

    def describe(model):
        rows = ["| role | files | made of |", "|---|---|---|"]
        for role, kinds in composition(args.lists, model).items():
            made = ", ".join(f"{k} {n}" for k, n in sorted(kinds.items()))
            rows.append(f"| {role} | {sum(kinds.values())} | {made} |")
        return rows

    lines = [
        "# Default base model store",
        "",
        "Generated by `make models` (scripts/models.sh) from the shared recordings in ../shared/data and "
        "from espeak-ng speech; running it again gives the same bytes. Do not edit by hand.",
        "",
        "| folder | keyword | made from |",
        "|---|---|---|",
        "| en-US/ | computer | real recordings (wake-words, fsdd) and espeak-ng negatives |",
        "| de-DE/ | Computer | espeak-ng German voices only: a synthetic-voice model |",
        "",
        "## The data split",
        "",
        "Files of each folder are taken in file-name order (C locale); fsdd by the recording index in its "
        "names. Evaluation parts are never used here.",
        "",
        "| folder | train | calibration | evaluation |",
        "|---|---|---|---|",
    ]
    for phrase, (_, train, cal, ev) in splits.WAKE_WORD_FOLDERS.items():
        lines.append(f"| wake-words/{phrase} | [{train[0]},{train[1]}) | [{cal[0]},{cal[1]}) | [{ev[0]},{ev[1]}) |")
    f = splits.FSDD_RANGES
    lines.append(f"| fsdd (index) | {f['train'][0]}-{f['train'][1] - 1} | {f['calibration'][0]}-"
                 f"{f['calibration'][1] - 1} | {f['evaluation'][0]}-{f['evaluation'][1] - 1} |")
    lines += [
        "",
        "The alexa clips (FLAC, about 2 s) are decoded to 16 kHz WAV with 0.5 s of silence added either side. "
        "Recordings that sox reports as damaged are left out:",
        "",
    ] + [f"- {line.strip().split(os.sep + 'data' + os.sep, 1)[-1]}" for line in (open(args.damaged, encoding="utf-8") if args.damaged else [])
         if line.strip()] + [
        "",
    ] + ROOMS_TEXT + [
        "",
        "## en-US \"computer\"",
        "",
        "Positives: computer recordings of the train part; calibration positives: its calibration part. "
        "Negatives: the other phrases (jarvis, smart_mirror, snowboy, view_glass, alexa) and fsdd digits of "
        "the same part, espeak-ng sentences and near-words (\"commuter\", \"compute\", ...) in the voices "
        f"{', '.join(corpora.EN_BUILDER_VOICES_TRAIN)} (train) and {', '.join(corpora.EN_BUILDER_VOICES_CALIBRATION)} "
        "(calibration), and sox noise clips. The evaluation background uses other sentences and other voices.",
        "",
    ] + describe("en-US") + [
        "",
        "## de-DE \"Computer\" (synthetic voices)",
        "",
        "No real German recordings are available here: every positive is espeak-ng's German voice saying "
        f"\"{corpora.DE_KEYWORD}\" with the variants {', '.join(corpora.DE_VOICES_TRAIN)} (train) and "
        f"{', '.join(corpora.DE_VOICES_CALIBRATION)} (calibration), each at speeds {corpora.DE_SPEEDS} words per "
        f"minute and pitches {corpora.DE_PITCHES}. Negatives are German sentences and words (\"Kompott\", "
        "\"Komponist\", \"Kumpel\", ...) in the same voices, sox noise, and the real non-keyword recordings of "
        "the en-US model's parts. The model knows synthetic voices only: expect real German speakers to be "
        "detected less reliably than its calibration says.",
        "",
    ] + describe("de-DE") + [
        "",
        "## Calibration: confidence level and false alarms",
        "",
        ROOMS_CALIBRATION_TEXT,
        "",
    ]
    for locale in ("en-US", "de-DE"):
        config = config_text(args.store, locale)
        conditions = condition_rows(config)
        lines += [f"### {locale}", ""] + calibration_rows(os.path.join(args.logs, f"{locale}.json")) + [
                  ""] + (conditions + [""] if conditions else []) + ["config:", "", "```", config, "```", ""]
    lines += [
        "## Tools",
        "",
        f"- {versions['espeak-ng']}",
        f"- sox {versions['sox']}",
        "",
        "## Licences of the recordings",
        "",
        "- wake-words/: the public wake-word benchmark's recordings, Apache License 2.0, Picovoice Inc.",
        "- fsdd/: the Free Spoken Digit Dataset, CC BY-SA 4.0.",
        "- espeak-ng voices: speech synthesised here with espeak-ng (GPL-3.0-or-later program; its output "
        "is not covered by that licence).",
        "",
    ]
    temporary = args.out + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    os.replace(temporary, args.out)


if __name__ == "__main__":
    main()
