"""Long background audio without a keyword, made of clips in variants.

Each clip is used in variants (clean, noise at an SNR, tempo, gain, another
clip overlapped), the variants are shuffled into streams with short gaps of
a quiet noise floor between them, and each stream has a .segments.json index
[start_s, end_s, id] for finding what a false alarm fell on. The evaluation's
background and the builder's calibration background are both made here, each
from its own clips and noises.
"""

import array
import json
import os
import random

import mixing
import synth
import wavio


def unique_name(path):
    """The file's name with its folder's: the phrase folders share file names."""
    return os.path.basename(os.path.dirname(path)) + "_" + os.path.splitext(os.path.basename(path))[0]


def overlapped(first, second, relative_db):
    """`first` with `second` added from its start at `relative_db` to the first's speech power,
    as long as the longer of the two."""
    p1, p2 = mixing.speech_power(first), mixing.speech_power(second)
    gain = (p1 / p2 * 10.0 ** (relative_db / 10.0)) ** 0.5 if p1 > 0 and p2 > 0 else 0.0
    length = max(len(first), len(second))
    out = array.array("h", bytes(2 * length))
    for i in range(length):
        v = (first[i] if i < len(first) else 0) + (int(round(second[i] * gain)) if i < len(second) else 0)
        out[i] = mixing.clipped(v)
    return out


def render_segment(job):
    """job: (out, source, variant, other, noises, n) -> the rendered segment's path. `noises`
    maps a noise kind to its file; variants: "clean", "tempo-F", "noise-KIND-SNR", "gain-DB",
    "overlap" (with `other`)."""
    out, source, variant, other, noises, n = job
    if variant == "clean" or os.path.exists(out):
        return out if variant != "clean" else source
    os.makedirs(os.path.dirname(out), exist_ok=True)
    kind, _, value = variant.partition("-")
    if kind == "tempo":
        synth.sox_to(out, [source], ["tempo", "-s", value], f"{out}: sox tempo")
        return out
    speech = wavio.read_pcm16(source)
    if kind == "noise":
        noise_kind, snr = value.rsplit("-", 1)
        noise = wavio.read_pcm16(noises[noise_kind])
        mixed = mixing.mix_at_snr(speech, noise, float(snr), offset=104729 * n)
    elif kind == "gain":
        mixed = mixing.scaled(speech, 10.0 ** (float(value) / 20.0))
    elif kind == "overlap":
        mixed = overlapped(speech, wavio.read_pcm16(other), -6.0)
    else:
        raise ValueError(f"unknown variant {variant}")
    wavio.write_pcm16(out, mixed)
    return out


def segment_jobs(work, tag, sources, variants_for, noises, start, first=0):
    """[(sid, job)] of every variant of sources[first:] ([(kind, path)]); `variants_for(i)`
    lists a source's variants; an overlap takes another of the sources as the second talker."""
    jobs = []
    for i in range(first, len(sources)):
        kind, path = sources[i]
        for variant in variants_for(i):
            n = start + 16 * i + len(jobs)
            name = unique_name(path)
            other = sources[(i * 7 + 3) % len(sources)][1] if variant == "overlap" else None
            out = os.path.join(work, "segments", tag, variant, name + ".wav")
            jobs.append((f"{kind}:{name}:{variant}", (out, path, variant, other, noises, n)))
    return jobs


def stream_plan(segments, durations, seed, stream_seconds):
    """Shuffled segments packed into streams: [[(sid, path, gap samples, gap offset)]]."""
    rng = random.Random(seed)
    order = list(segments)
    rng.shuffle(order)
    streams, current, filled = [], [], 0
    for sid, path in order:
        gap = int(wavio.RATE * rng.uniform(0.1, 0.4))
        length = int(durations[path] * wavio.RATE)
        if current and filled + gap + length > stream_seconds * wavio.RATE:
            streams.append(current)
            current, filled = [], 0
        current.append((sid, path, gap, rng.randrange(1 << 30)))
        filled += gap + length
    if current:
        streams.append(current)
    return streams


def render_stream(job):
    """job: (out, plan, floor path) -> out; writes the stream and its .segments.json."""
    out, plan, floor_path = job
    index_path = out[:-4] + ".segments.json"
    if os.path.exists(out) and os.path.exists(index_path):
        return out
    floor = wavio.read_pcm16(floor_path)
    audio = array.array("h")
    index = []
    for sid, path, gap, offset in plan:
        noise = mixing.noise_segment(floor, gap, offset)
        audio.extend(array.array("h", (int(s * 0.004) for s in noise)))  # about -60 dBFS
        start = len(audio)
        audio.extend(wavio.read_pcm16(path))
        index.append([round(start / wavio.RATE, 3), round(len(audio) / wavio.RATE, 3), sid])
    wavio.write_pcm16(out, audio)
    temporary = index_path + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(index, f, indent=0)
    os.replace(temporary, index_path)
    return out


def durations_of(paths):
    return {p: wavio.duration_seconds(p) for p in paths}
