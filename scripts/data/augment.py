"""The training noises that the builder mixes into noisy copies of its
recordings (`kxvedra build-model --noises`), so that models learn the
keyword in noise as well as in quiet rooms.

The training noises are made here, from this module's own seeded generator
and from the builder's own training negatives (babble), never from the
noises the evaluation mixes in (sox's generators and alsa-utils' Noise.wav):
a model is never evaluated on a noise it was trained with.  Same inputs,
same bytes.
"""

import array
import math
import os
import random

import wavio

RATE = 16000
NOISE_SECONDS = 60


def _white(rng, count):
    return [rng.gauss(0.0, 1.0) for _ in range(count)]


def _scaled(values, rms=3000.0):
    """Floats to 16-bit samples at the given RMS."""
    power = sum(v * v for v in values) / len(values)
    gain = rms / math.sqrt(power) if power > 0 else 0.0
    return array.array("h", (max(-32768, min(32767, int(round(v * gain)))) for v in values))


def _pink(white):
    """Paul Kellet's economy pink filter over white noise."""
    b0 = b1 = b2 = 0.0
    out = []
    for w in white:
        b0 = 0.99765 * b0 + w * 0.0990460
        b1 = 0.96300 * b1 + w * 0.2965164
        b2 = 0.57000 * b2 + w * 1.0526913
        out.append(b0 + b1 + b2 + w * 0.1848)
    return out


def _rumble(white):
    """Low-frequency rumble: white noise through a leaky integrator, its
    offset removed."""
    level = 0.0
    low = []
    for w in white:
        level = 0.995 * level + w
        low.append(level)
    mean = sum(low) / len(low)
    return [v - mean for v in low]


def _hum(count):
    """Mains hum with harmonics over a little hiss: machines, fans."""
    rng = random.Random(7)
    return [sum(math.sin(2.0 * math.pi * f * n / RATE) / k for k, f in enumerate((50, 100, 150, 250), 1))
            + 0.05 * rng.gauss(0.0, 1.0) for n in range(count)]


def _babble(speech_paths, count):
    """Several negative speech recordings summed: a room of talkers."""
    voices = []
    for path in speech_paths:
        try:
            samples = wavio.read_pcm16(path)
        except wavio.WavError:
            continue
        if len(samples) > RATE // 2:
            voices.append(samples)
        if len(voices) == 24:
            break
    if not voices:
        return None
    out = [0.0] * count
    for v, samples in enumerate(voices):
        offset = (v * 7877) % len(samples)
        for n in range(count):
            out[n] += samples[(n + offset) % len(samples)]
    return out


def training_noise_bank(folder, babble_sources):
    """The training noises as WAV files in `folder` (made once); their paths."""
    count = RATE * NOISE_SECONDS
    makers = {
        "hiss": lambda: _white(random.Random(1001), count),
        "pinkish": lambda: _pink(_white(random.Random(1002), count)),
        "rumble": lambda: _rumble(_white(random.Random(1003), count)),
        "hum": lambda: _hum(count),
        "babble": lambda: _babble(babble_sources, count),
    }
    paths = []
    for name, make in makers.items():
        path = os.path.join(folder, name + ".wav")
        if not os.path.exists(path):
            values = make()
            if values is None:
                continue
            wavio.write_pcm16(path, _scaled(values))
        paths.append(path)
    return paths
