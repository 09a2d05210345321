#!/usr/bin/env python3
"""Prepares the audio and the lists that models and evaluation read.

  prepare.py lists OUT          the real-recording split lists (absolute paths)
  prepare.py builder WORK       + the synthesised builder corpora, the noises,
                                the calibration backgrounds, the lists each
                                `kxvedra build-model` reads and the options
                                they all take (lists/recipe.args)
  prepare.py eval WORK          the evaluation positives (clean, 10 dB, 5 dB)
                                and the background streams, with a manifest
  prepare.py versions           the espeak-ng and sox versions in use

Every output is a function of the shared data, the tool versions and this
code: running it twice gives the same bytes.
"""

import argparse
import json
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import augment  # noqa: E402
import calibration_background  # noqa: E402
import corpora  # noqa: E402
import mixing  # noqa: E402
import splits  # noqa: E402
import synth  # noqa: E402
import wavio  # noqa: E402

NOISE_KINDS = ("white", "pink", "brown", "alsa")
STREAM_SECONDS = 600.0
# Bumped whenever the prepared audio changes, so a work folder of an older
# recipe is rebuilt rather than reused.
RECIPE = 4


def write_text(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def write_list(path, paths):
    write_text(path, "".join(p + "\n" for p in paths))


def _name(text):
    return "".join(c if c.isalnum() else "_" for c in text)[:40]


# --- real split lists -----------------------------------------------------------------------

def real_lists(out, data=None):
    """One @LIST per (folder, role) and per keyword model role."""
    table = splits.all_real_splits(data)
    for (folder, role), paths in table.items():
        write_list(os.path.join(out, f"{folder}.{role}.txt"), paths)
    for keyword in ("computer", "alexa"):
        for role in splits.ROLES:
            positives, negatives = splits.keyword_sets(keyword, role, data)
            write_list(os.path.join(out, f"{keyword}.{role}.positives.txt"), positives)
            write_list(os.path.join(out, f"{keyword}.{role}.negatives.txt"), negatives)
    return table


# --- builder corpora ------------------------------------------------------------------------

def _speak_all(folder, jobs):
    """jobs: [(file name, text, voice, speed, pitch)] -> paths, synthesised once."""
    paths = []
    for name, text, voice, speed, pitch in jobs:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            synth.speak(path, text, voice, speed, pitch)
        paths.append(path)
    return paths


def _noise_clips(folder, tag, count):
    """Short noise-only negatives at several levels."""
    paths = []
    for i in range(count):
        kind = ("whitenoise", "pinknoise", "brownnoise")[i % 3]
        level = (0.05, 0.2, 0.6)[(i // 3) % 3]
        path = os.path.join(folder, f"{tag}_{i:02d}_{kind}.wav")
        if not os.path.exists(path):
            synth.noise(path, kind, 2.0 + 0.5 * (i % 4), level)
        paths.append(path)
    return paths


def english_negatives(work):
    folder = os.path.join(work, "en-negatives")
    sentences = corpora.EN_BUILDER_SENTENCES
    train_s, calibration_s = sentences[:32], sentences[32:]
    voices, cvoices = corpora.EN_BUILDER_VOICES_TRAIN, corpora.EN_BUILDER_VOICES_CALIBRATION
    train = []
    for i, text in enumerate(train_s):
        for k in range(2):
            voice = voices[(2 * i + k) % len(voices)]
            train.append((f"train_s{i:02d}_{voice}.wav", text, voice, 150 + 20 * k, 40 + 10 * (i % 3)))
    for i, word in enumerate(corpora.EN_BUILDER_WORDS):
        for voice in voices:
            train.append((f"train_w{i:02d}_{voice}.wav", word, voice, 160, 50))
    calibration = []
    for i, text in enumerate(calibration_s):
        for voice in cvoices:
            calibration.append((f"cal_s{i:02d}_{voice}.wav", text, voice, 165, 50))
    for i, word in enumerate(corpora.EN_BUILDER_WORDS):
        for voice in cvoices:
            calibration.append((f"cal_w{i:02d}_{voice}.wav", word, voice, 160, 50))
    return (_speak_all(folder, train) + _noise_clips(folder, "train_noise", 9),
            _speak_all(folder, calibration) + _noise_clips(folder, "cal_noise", 3))


def german_sets(work):
    folder = os.path.join(work, "de")
    def keyword_jobs(tag, voices):
        return [(f"{tag}_computer_{v}_s{s}_p{p}.wav", corpora.DE_KEYWORD, v, s, p)
                for v in voices for s in corpora.DE_SPEEDS for p in corpora.DE_PITCHES]
    def negative_jobs(tag, voices, sentences, words, per_sentence):
        jobs = []
        for i, text in enumerate(sentences):
            for k in range(per_sentence):
                v = voices[(per_sentence * i + k) % len(voices)]
                jobs.append((f"{tag}_s{i:02d}_{v}.wav", text, v, 150 + 25 * k, 45 + 10 * (i % 2)))
        for i, word in enumerate(words):
            for v in voices:
                jobs.append((f"{tag}_w{i:02d}_{v}.wav", word, v, 160, 50))
        return jobs
    train_v, cal_v = corpora.DE_VOICES_TRAIN, corpora.DE_VOICES_CALIBRATION
    return {
        "positives": _speak_all(folder, keyword_jobs("train", train_v)),
        "calibration-positives": _speak_all(folder, keyword_jobs("cal", cal_v)),
        "negatives": _speak_all(folder, negative_jobs("train_neg", train_v, corpora.DE_SENTENCES_TRAIN,
                                                      corpora.DE_WORDS_TRAIN, 4))
        + _noise_clips(folder, "train_noise", 9),
        "calibration-negatives": _speak_all(folder, negative_jobs("cal_neg", cal_v,
                                                                  corpora.DE_SENTENCES_CALIBRATION,
                                                                  corpora.DE_WORDS_CALIBRATION, 3))
        + _noise_clips(folder, "cal_noise", 3),
    }


def usable_alexa(work, paths):
    """alexa/ is FLAC and its clips are short: each decoded to a 16 kHz WAV with 0.5 s of
    silence either side; files sox finds damaged are left out and listed."""
    usable, damaged = [], []
    for path in paths:
        if "wake-words" + os.sep + "alexa" + os.sep not in path:
            usable.append(path)
            continue
        problem = synth.decode_problem(path)
        if problem:
            damaged.append(f"{path}: {problem}")
            continue
        target = os.path.join(work, "alexa-padded", os.path.splitext(os.path.basename(path))[0] + ".wav")
        if not os.path.exists(target):
            synth.padded(target, path)
        usable.append(target)
    return usable, damaged


# The build-model options of every model the scripts build (models/ and the
# evaluation's alexa and jarvis), after the lists of recordings: the room
# noises, room copies, the SNRs of the noisy copies and the training floor.
ROOM_SNRS_DB = ("20", "16", "12", "9", "6", "3", "0")
TRAINING_SNR_FLOOR_DB = "6"


def recipe_arguments(noise_list):
    return (["--noises", "@" + noise_list, "--rooms", "--noise-snr"] + list(ROOM_SNRS_DB)
            + ["--training-snr-floor", TRAINING_SNR_FLOOR_DB])


def calibration_background_of(work, model, real_clips, training_noises):
    """The streams of a model's calibration background, made once in work."""
    return calibration_background.build(
        os.path.join(work, "calibration-background", model),
        _sixteen_k(work, real_clips, "calibration-background"), training_noises, jobs=min(8, os.cpu_count() or 1))


def builder_sets(work, data=None):
    """The lists of each model that scripts build (en-US, de-DE and the eval-only alexa),
    the noises and lists/recipe.args, the build-model options they all take."""
    os.makedirs(work, exist_ok=True)
    real_lists(os.path.join(work, "split"), data)
    damaged_all = []
    def usable(paths):
        kept, damaged = usable_alexa(work, paths)
        damaged_all.extend(d for d in damaged if d not in damaged_all)
        return kept
    en_train_neg, en_cal_neg = english_negatives(work)
    sets = {}
    for keyword, locale in (("computer", "en-US"), ("alexa", "alexa")):
        pos, neg = map(usable, splits.keyword_sets(keyword, "train", data))
        cpos, cneg = map(usable, splits.keyword_sets(keyword, "calibration", data))
        sets[locale] = {"positives": pos, "negatives": neg + en_train_neg,
                        "calibration-positives": cpos, "calibration-negatives": cneg + en_cal_neg}
    german = german_sets(work)
    real_train = usable(splits.keyword_sets("computer", "train", data)[1])
    real_cal = usable(splits.keyword_sets("computer", "calibration", data)[1])
    german["negatives"] += real_train
    german["calibration-negatives"] += real_cal
    sets["de-DE"] = german
    # The builder mixes these into noisy copies of every recording, so each
    # model learns and is calibrated on its keyword in noise too; they are
    # noises of their own, never the evaluation's.
    noises = augment.training_noise_bank(os.path.join(work, "training-noise"), en_train_neg)
    write_list(os.path.join(work, "lists", "noises.txt"), noises)
    # Room noises: babble and TV talkers are real people of the training
    # negatives in turn with the synthesised training sentences.
    real_talkers = sets["en-US"]["negatives"][:-len(en_train_neg)]
    spoken = [p for p in en_train_neg if os.path.basename(p).startswith("train_s")]
    talkers = [p for pair in zip(real_talkers, spoken) for p in pair] + real_talkers[len(spoken):]
    room_noises = augment.room_noise_bank(os.path.join(work, "room-noise"), talkers)
    write_list(os.path.join(work, "lists", "room-noises.txt"), room_noises)
    write_list(os.path.join(work, "lists", "recipe.args"),
               recipe_arguments(os.path.abspath(os.path.join(work, "lists", "room-noises.txt"))))
    # Hours of calibration audio without the keyword for each model, from
    # its real calibration negatives and synthetic talk; the German model
    # shares the English one (no German recordings exist here).
    training_noises = {os.path.splitext(os.path.basename(p))[0]: p for p in noises}
    synthetic = set(en_cal_neg)
    for model in ("en-US", "alexa"):
        real = [p for p in sets[model]["calibration-negatives"] if p not in synthetic]
        sets[model]["calibration-background"] = calibration_background_of(work, model, real, training_noises)
    sets["de-DE"]["calibration-background"] = sets["en-US"]["calibration-background"]
    for model, roles in sets.items():
        for role, paths in roles.items():
            write_list(os.path.join(work, "lists", f"{model}.{role}.txt"), paths)
    write_text(os.path.join(work, "versions.json"), json.dumps(synth.tool_versions(), indent=1) + "\n")
    write_list(os.path.join(work, "damaged.txt"), damaged_all)
    return sets


# --- evaluation audio -----------------------------------------------------------------------

def _resampled(folder, paths):
    out = []
    for path in paths:
        target = os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".wav")
        if not os.path.exists(target):
            synth.resample(target, path)
        out.append(target)
    return out


def _sixteen_k(work, paths, tag):
    """The recordings as 16 kHz WAV: 16 kHz WAVs as they are, others resampled by sox."""
    direct = [p for p in paths if p.endswith(".wav") and _rate(p) == 16000]
    other = [p for p in paths if p not in set(direct)]
    converted = dict(zip(other, _resampled(os.path.join(work, "resampled", tag), other)))
    return [converted.get(p, p) for p in paths]


def _rate(path):
    import wave
    with wave.open(path, "rb") as w:
        return w.getframerate()


def eval_positives(work, keyword, bank, data=None):
    """{condition: [paths]}: clean originals, and copies at 10 and 5 dB SNR."""
    recordings = splits.wake_word_split(keyword, "evaluation", data)
    damaged = [p for p in recordings if synth.decode_problem(p)]
    kept = [p for p in recordings if p not in damaged]
    if keyword == "alexa":  # short FLAC clips: decoded and padded as for the builder
        clean = usable_alexa(work, kept)[0]
    else:
        clean = _sixteen_k(work, kept, keyword)
    sets = {"clean": clean}
    for snr in (10, 5):
        paths = []
        for i, path in enumerate(clean):
            kind = NOISE_KINDS[i % len(NOISE_KINDS)]
            target = os.path.join(work, "positives", keyword, f"snr{snr}",
                                  f"{os.path.splitext(os.path.basename(path))[0]}_{kind}.wav")
            if not os.path.exists(target):
                mixed = mixing.mix_at_snr(wavio.read_pcm16(path), bank[kind], snr, offset=7919 * i)
                wavio.write_pcm16(target, mixed)
            paths.append(target)
        sets[f"snr{snr}"] = paths
    return sets, damaged


def espeak_background(work, count):
    folder = os.path.join(work, "espeak-background")
    texts = corpora.eval_background_texts(count)
    voices = corpora.EN_EVAL_VOICES
    jobs = [(f"p{i:03d}_{voices[i % len(voices)]}.wav", text, voices[i % len(voices)],
             (140, 165, 190)[i % 3], (35, 50, 65)[(i // 3) % 3]) for i, text in enumerate(texts)]
    return _speak_all(folder, jobs)


def _segments_for(sources, tag, noisy_share, snrs, start=0):
    """[(id, path, noise kind or None, snr)]: each source clean, and noisy ones as asked."""
    segments = []
    for i, path in enumerate(sources):
        segments.append((f"{tag}:{os.path.basename(path)}:clean", path, None, None))
        if noisy_share and (i % noisy_share == 0):
            kind = NOISE_KINDS[(i + start) % len(NOISE_KINDS)]
            snr = snrs[i % len(snrs)]
            segments.append((f"{tag}:{os.path.basename(path)}:{kind}{snr}dB", path, kind, snr))
    return segments


def _render_streams(folder, name, segments, bank, seed):
    """Shuffles the segments and packs them into ~10-minute WAVs with short noise-floor gaps."""
    rng = random.Random(seed)
    order = list(segments)
    rng.shuffle(order)
    floor = bank["brown"]
    streams, current, index, samples_in = [], [], [], 0
    def flush():
        nonlocal current, index, samples_in
        if not current:
            return
        path = os.path.join(folder, f"{name}_{len(streams):02d}.wav")
        import array
        audio = array.array("h")
        for part in current:
            audio.extend(part)
        wavio.write_pcm16(path, audio)
        write_text(path[:-4] + ".segments.json", json.dumps(index, indent=0) + "\n")
        streams.append(path)
        current, index, samples_in = [], [], 0
    for n, (sid, path, kind, snr) in enumerate(order):
        speech = wavio.read_pcm16(path)
        if kind is not None:
            speech = mixing.mix_at_snr(speech, bank[kind], snr, offset=104729 * n)
        gap_len = int(16000 * rng.uniform(0.1, 0.4))
        gap = mixing.noise_segment(floor, gap_len, rng.randrange(len(floor)))
        gap = [int(s * 0.004) for s in gap]  # about -60 dBFS
        if samples_in + len(speech) + len(gap) > STREAM_SECONDS * 16000 and current:
            flush()
        start = samples_in + len(gap)
        current.append(gap)
        current.append(speech)
        samples_in += len(gap) + len(speech)
        index.append([round(start / 16000, 3), round(samples_in / 16000, 3), sid])
    flush()
    return streams


def eval_sets(work, data=None, espeak_paragraphs=100):
    """Positives of both keywords and the background, as a manifest."""
    stamp = os.path.join(work, "manifest.json")
    if os.path.exists(stamp):
        with open(stamp, encoding="utf-8") as f:
            manifest = json.load(f)
        if (manifest.get("recipe") == RECIPE and manifest.get("versions") == synth.tool_versions()
                and manifest.get("paragraphs") == espeak_paragraphs):
            return manifest
    # Another recipe or other tools: nothing of the old preparation is reused.
    for folder in ("noise", "positives", "resampled", "espeak-background", "background", "alexa-padded"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    bank = synth.noise_bank(os.path.join(work, "noise"), splits.alsa_noise())
    positives, damaged = {}, {}
    for keyword in ("computer", "alexa"):
        positives[keyword], damaged[keyword] = eval_positives(work, keyword, bank, data)

    others = []
    for phrase in splits.OTHER_PHRASES:
        others += splits.wake_word_split(phrase, "evaluation", data)
    fsdd = _sixteen_k(work, splits.fsdd_split("evaluation", data), "fsdd")
    alsa = _sixteen_k(work, splits.alsa_voices(), "alsa")
    espeak = espeak_background(work, espeak_paragraphs)
    common = (_segments_for(others, "phrases", 1, (10, 5))
              + _segments_for(fsdd, "fsdd", 1, (10,))
              + _segments_for(alsa, "alsa", 1, (10, 5))
              + _segments_for(espeak, "espeak", 2, (10, 5), start=1))
    noise_only = []
    for i in range(24):
        kind = NOISE_KINDS[i % 4]
        path = os.path.join(work, "noise", f"only_{i:02d}_{kind}.wav")
        if not os.path.exists(path):
            level = (0.02, 0.1, 0.4)[(i // 4) % 3]
            clip = mixing.noise_segment(bank[kind], 16000 * 8, 15485863 * i)
            wavio.write_pcm16(path, [int(s * level / 0.5) for s in clip])
        noise_only.append((f"noise:{os.path.basename(path)}", path, None, None))
    streams_folder = os.path.join(work, "background")
    background = {
        "common": _render_streams(streams_folder, "common", common + noise_only, bank, seed=11),
        # The other keyword's held-out recordings: background for this keyword only.
        "computer": _render_streams(streams_folder, "extra_for_computer",
                                    _segments_for(positives["alexa"]["clean"], "alexa", 1, (10, 5)),
                                    bank, seed=12),
        "alexa": _render_streams(streams_folder, "extra_for_alexa",
                                 _segments_for(positives["computer"]["clean"], "computer", 1, (10, 5)),
                                 bank, seed=13),
    }
    seconds = {k: sum(wavio.duration_seconds(p) for p in v) for k, v in background.items()}
    manifest = {
        "recipe": RECIPE,
        "versions": synth.tool_versions(),
        "paragraphs": espeak_paragraphs,
        "positives": positives,
        "background": background,
        "background_seconds": seconds,
        "multiple_keywords": splits.multiple_keywords(data),
        "damaged_left_out": damaged,
        "sources": {"phrases": len(others), "fsdd": len(fsdd), "alsa": len(alsa), "espeak": len(espeak),
                    "espeak_voices": corpora.EN_EVAL_VOICES, "noise_only_clips": len(noise_only)},
    }
    write_text(stamp, json.dumps(manifest, indent=1) + "\n")
    return manifest


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("lists"); p.add_argument("out")
    p = sub.add_parser("builder"); p.add_argument("work")
    p = sub.add_parser("eval"); p.add_argument("work")
    p.add_argument("--espeak-paragraphs", type=int, default=100)
    sub.add_parser("versions")
    args = parser.parse_args(argv)
    try:
        if args.command == "lists":
            for (folder, role), paths in sorted(real_lists(args.out).items()):
                print(f"{folder:13s} {role:12s} {len(paths):5d}")
        elif args.command == "builder":
            for model, roles in builder_sets(args.work).items():
                print(model, " ".join(f"{role}={len(p)}" for role, p in roles.items()))
        elif args.command == "eval":
            m = eval_sets(args.work, espeak_paragraphs=args.espeak_paragraphs)
            for k, v in m["background_seconds"].items():
                print(f"background {k}: {len(m['background'][k])} streams, {v / 3600:.2f} h")
        else:
            print(json.dumps(synth.tool_versions()))
    except (splits.DataError, synth.ToolError, wavio.WavError) as error:
        print(f"prepare: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
