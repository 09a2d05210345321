"""The builder's calibration background: hours of audio without the keyword,
made like a device's day of sound from calibration recordings only, so that
the level table counts false alarms an hour instead of extrapolating them
from a few minutes (`kxvedra build-model --calibration-background`).

Sources, never a training or evaluation file:
- the real calibration negatives (the other phrases' calibration takes and
  the fsdd digits of the calibration indices), each clean and in eight
  variants: the builder's training noises at 10, 5 and 0 dB, tempo 0.85 and
  1.2, gain -20 and +6 dB, overlapped by another clip 6 dB down;
- generated English paragraphs (a seed of their own; any paragraph the
  evaluation's texts hold is left out) in the builder's calibration voices
  and 24 more espeak-ng voices that neither training nor evaluation uses,
  each clean and in one variant in turn.
The segments are shuffled into 10-minute streams over a quiet floor. Same
inputs and tool versions, same bytes.
"""

import os
from concurrent.futures import ProcessPoolExecutor

import background_streams
import corpora
import synth
import wavio

TARGET_HOURS = 3.0
STREAM_SECONDS = 600.0
MEAN_GAP_SECONDS = 0.25
TEXT_SEED = 51013
EVAL_TEXT_SEED = 77001   # the evaluation background's texts (scripts/eval/background.py)
EVAL_TEXTS = 2000        # more than the evaluation speaks
KEYWORD_WORDS = ("computer", "alexa", "jarvis")
NOISE_KINDS = ("hiss", "pinkish", "rumble", "babble")
REAL_VARIANTS = ["clean", "noise-{kind}-10", "noise-{kind}-5", "noise-{kind}-0", "tempo-0.85", "tempo-1.2",
                 "gain--20", "gain-6", "overlap"]
SYNTH_VARIANTS = ["noise-{kind}-10", "tempo-0.85", "noise-{kind}-5", "gain--20", "overlap", "tempo-1.2",
                  "noise-{kind}-0", "gain-6"]
SPEEDS = (140, 165, 190)
PITCHES = (35, 50, 65)


def texts(count):
    """`count` generated paragraphs that hold no keyword and none of the evaluation's."""
    held_out = set(corpora.eval_background_texts(EVAL_TEXTS, seed=EVAL_TEXT_SEED))
    kept = []
    candidates = corpora.eval_background_texts(4 * count + 100, seed=TEXT_SEED)
    for p in candidates:
        if p in held_out or any(k in p.lower() for k in KEYWORD_WORDS):
            continue
        kept.append(p)
        if len(kept) == count:
            return kept
    raise ValueError(f"only {len(kept)} calibration paragraphs of {count} could be generated")


def _speak(job):
    out, text, voice, speed, pitch = job
    if not os.path.exists(out):
        synth.speak(out, text, voice, speed=speed, pitch=pitch)
    return out


def _variant(template, n):
    return template.format(kind=NOISE_KINDS[n % len(NOISE_KINDS)])


def build(work, real_clips, noises, jobs=2, target_hours=TARGET_HOURS, log=print):
    """The streams' paths in `work` (made once). `real_clips`: 16 kHz WAVs of calibration
    negatives; `noises`: {kind: path} of the training noises NOISE_KINDS."""
    done = os.path.join(work, "streams.txt")
    if os.path.exists(done):
        with open(done, encoding="utf-8") as f:
            paths = [line.strip() for line in f if line.strip()]
        if paths and all(os.path.exists(p) for p in paths):
            return paths
    missing = [k for k in NOISE_KINDS if k not in noises]
    if missing:
        raise ValueError(f"calibration background: no training noise {', '.join(missing)}")
    pool = ProcessPoolExecutor(max(1, jobs))
    try:
        sources = [("real", p) for p in real_clips]
        real_jobs = background_streams.segment_jobs(
            work, "real", sources, lambda i: [_variant(v, i + k) for k, v in enumerate(REAL_VARIANTS)], noises, 0)
        log(f"calibration background: {len(real_jobs)} variants of {len(sources)} calibration recordings")
        segments = list(zip([sid for sid, _ in real_jobs],
                            pool.map(background_streams.render_segment, [j for _, j in real_jobs], chunksize=16)))
        durations = background_streams.durations_of([p for _, p in segments])
        total = sum(durations.values())
        voices = corpora.EN_CALIBRATION_BACKGROUND_VOICES
        synthetic, batch = [], 0
        while (total + MEAN_GAP_SECONDS * len(segments)) / 3600.0 < target_hours:
            paragraphs = texts(50 * (batch + 1))[50 * batch:]
            speak_jobs = []
            for k, text in enumerate(paragraphs):
                i = 50 * batch + k
                voice = voices[i % len(voices)]
                speed, pitch = SPEEDS[(i // len(voices)) % 3], PITCHES[(i // (3 * len(voices))) % 3]
                out = os.path.join(work, "synthetic", f"p{i:04d}_{voice.replace('+', '_')}.wav")
                speak_jobs.append((out, text, voice, speed, pitch))
            first = len(synthetic)
            synthetic += [("synthetic", p) for p in pool.map(_speak, speak_jobs, chunksize=4)]
            new_jobs = background_streams.segment_jobs(
                work, "synthetic", synthetic,
                lambda i: ["clean", _variant(SYNTH_VARIANTS[i % len(SYNTH_VARIANTS)], i // len(SYNTH_VARIANTS))],
                noises, 1 << 20, first)
            rendered = list(pool.map(background_streams.render_segment, [j for _, j in new_jobs], chunksize=8))
            durations.update(background_streams.durations_of(rendered))
            segments += [(sid, p) for (sid, _), p in zip(new_jobs, rendered)]
            total = sum(durations[p] for _, p in segments)
            log(f"calibration background: {len(synthetic)} paragraphs, {total / 3600:.2f} h without the gaps")
            batch += 1
        plan = background_streams.stream_plan(segments, durations, seed=31, stream_seconds=STREAM_SECONDS)
        os.makedirs(os.path.join(work, "streams"), exist_ok=True)
        paths = [os.path.join(work, "streams", f"background_{k:03d}.wav") for k in range(len(plan))]
        floor = noises["pinkish"]
        list(pool.map(background_streams.render_stream, [(p, s, floor) for p, s in zip(paths, plan)]))
    finally:
        pool.shutdown()
    with open(done + ".part", "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in paths))
    os.replace(done + ".part", done)
    log(f"calibration background: {len(paths)} streams, "
        f"{sum(wavio.duration_seconds(p) for p in paths) / 3600:.2f} h")
    return paths
