#!/usr/bin/env python3
"""Spot check of a keyword model in rooms the builder never trains on.

  measure_rooms.py KXVEDRA MODEL WORK [--levels 69 50]

The held-out "computer" recordings (the evaluation part, never a training
or calibration file) in conditions made differently from the builder's:
babble of 4 held-out talkers (the other phrases' evaluation parts) and
sox-synthesised chords at 5 dB SNR, sox's own `reverb` effect, a far
talker at -40 dBFS over brown noise at -70 dBFS, sox pink noise at 0 dB.
Prints the share of keywords missed at each level, and the detections per
hour at those levels in 10 minutes of each noise alone (babble, chords,
reverberant babble). Same inputs, same files.
"""

import argparse
import array
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mixing  # noqa: E402
import splits  # noqa: E402
import synth  # noqa: E402
import wavio  # noqa: E402

RATE = 16000


def sox(args):
    subprocess.run(["sox", "-R", "-D"] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def babble(folder, seconds):
    """Four held-out talkers at once: the other phrases' evaluation recordings, one after another each."""
    path = os.path.join(folder, "babble.wav")
    if os.path.exists(path):
        return path
    talkers = []
    for phrase in splits.OTHER_PHRASES:
        stream = array.array("h")
        for recording in splits.wake_word_split(phrase, "evaluation"):
            stream.extend(wavio.read_pcm16(recording))
        talkers.append(stream)
    count = RATE * seconds
    out = array.array("h", bytes(2 * count))
    for t, stream in enumerate(talkers):
        offset = 5113 * t
        for n in range(count):
            v = out[n] + stream[(n + offset) % len(stream)] // 2
            out[n] = max(-32768, min(32767, v))
    wavio.write_pcm16(path, out)
    return path


def chords(folder, seconds):
    """sox's synth: square, sawtooth and triangle chords of 0.75 s in turn."""
    path = os.path.join(folder, "chords.wav")
    if os.path.exists(path):
        return path
    roots = (196.0, 220.0, 261.6, 293.7, 329.6, 174.6, 246.9, 207.7)
    waves = ("square", "sawtooth", "triangle")
    parts = []
    for i in range(int(seconds / 0.75)):
        root = roots[i % len(roots)]
        wave = waves[i % len(waves)]
        part = os.path.join(folder, f".chord{i:04d}.wav")
        tones = []
        for ratio in (1.0, 1.26, 1.5, 2.0):
            tones += [wave, f"{root * ratio:.1f}"]
        sox(["-n", "-r", "16000", "-b", "16", part, "synth", "0.75"] + tones + ["remix", "-", "fade", "0.02",
                                                                                "0.75", "0.1", "vol", "0.3"])
        parts.append(part)
    sox(parts + [path])
    for part in parts:
        os.unlink(part)
    return path


def prepared(work):
    noise = os.path.join(work, "noise")
    os.makedirs(noise, exist_ok=True)
    bank = {"babble": wavio.read_pcm16(babble(noise, 600)), "chords": wavio.read_pcm16(chords(noise, 600))}
    pink = os.path.join(noise, "pink.wav")
    brown = os.path.join(noise, "brown.wav")
    if not os.path.exists(pink):
        synth.noise(pink, "pinknoise", 120)
    if not os.path.exists(brown):
        synth.noise(brown, "brownnoise", 120)
    bank["pink"] = wavio.read_pcm16(pink)
    bank["brown"] = wavio.read_pcm16(brown)
    reverberant_babble = os.path.join(noise, "babble-reverb.wav")
    if not os.path.exists(reverberant_babble):
        sox([os.path.join(noise, "babble.wav"), reverberant_babble, "reverb", "80", "50", "100"])
    clean = []
    for path in splits.wake_word_split("computer", "evaluation"):
        target = os.path.join(work, "clean", os.path.basename(path))
        if not os.path.exists(target):
            synth.resample(target, path)
        clean.append(target)
    conditions = {"clean": clean}
    def made(name, make):
        paths = []
        for i, path in enumerate(clean):
            target = os.path.join(work, name, os.path.basename(path))
            if not os.path.exists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                make(path, target, i)
            paths.append(target)
        conditions[name] = paths
    made("babble 5 dB", lambda p, t, i: wavio.write_pcm16(
        t, mixing.mix_at_snr(wavio.read_pcm16(p), bank["babble"], 5, offset=48611 * i)))
    made("chords 5 dB", lambda p, t, i: wavio.write_pcm16(
        t, mixing.mix_at_snr(wavio.read_pcm16(p), bank["chords"], 5, offset=48611 * i)))
    made("sox reverb", lambda p, t, i: sox([p, t, "reverb", str(50 + 10 * (i % 5)), "50", str(60 + 10 * (i % 5)),
                                            "pad", "0", "0.5"]))
    def far(p, t, i):
        speech = wavio.read_pcm16(p)
        gain = (32768.0 ** 2 * 10 ** (-40 / 10) / mixing.speech_power(speech)) ** 0.5
        floor = mixing.noise_segment(bank["brown"], len(speech), 7919 * i)
        floor_gain = (32768.0 ** 2 * 10 ** (-70 / 10) / mixing.mean_power(floor)) ** 0.5
        wavio.write_pcm16(t, array.array("h", (max(-32768, min(32767, int(round(s * gain + n * floor_gain))))
                                              for s, n in zip(speech, floor))))
    made("far -40 dBFS", far)
    made("pink 0 dB", lambda p, t, i: wavio.write_pcm16(
        t, mixing.mix_at_snr(wavio.read_pcm16(p), bank["pink"], 0, offset=48611 * i)))
    alone = {"babble": os.path.join(noise, "babble.wav"), "chords": os.path.join(noise, "chords.wav"),
             "reverberant babble": reverberant_babble}
    return conditions, alone


def detections(kxvedra, model, files, level):
    result = subprocess.run([kxvedra, "scan", "--model", model, "--sensitivity", str(level), "--json"] + files,
                            stdout=subprocess.PIPE, check=False)
    out = {}
    for line in result.stdout.decode().splitlines():
        record = json.loads(line)
        out[record["file"]] = len(record["detections"])
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kxvedra")
    parser.add_argument("model")
    parser.add_argument("work")
    parser.add_argument("--levels", type=int, nargs="+", default=[69, 50])
    args = parser.parse_args(argv)
    conditions, alone = prepared(args.work)
    print("| condition | keywords | " + " | ".join(f"missed at {l}" for l in args.levels) + " |")
    print("|---|---|" + "---|" * len(args.levels))
    for name, files in conditions.items():
        cells = []
        for level in args.levels:
            found = detections(args.kxvedra, args.model, files, level)
            missed = sum(1 for f in files if found.get(f, 0) == 0)
            cells.append(f"{missed} ({100.0 * missed / len(files):.0f} %)")
        print(f"| {name} | {len(files)} | " + " | ".join(cells) + " |")
    print()
    print("| noise alone (10 min) | " + " | ".join(f"detections per hour at {l}" for l in args.levels) + " |")
    print("|---|" + "---|" * len(args.levels))
    for name, path in alone.items():
        hours = wavio.duration_seconds(path) / 3600.0
        cells = [f"{detections(args.kxvedra, args.model, [path], level).get(path, 0) / hours:.1f}"
                 for level in args.levels]
        print(f"| {name} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
