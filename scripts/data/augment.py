"""The training noises that the builder mixes into noisy copies of its
recordings (`kxvedra build-model --noises`), so that models learn the
keyword in noise as well as in quiet rooms.

training_noise_bank: the shipped models' noises, stationary ones (hiss, a
pinkish noise, rumble, mains hum) and babble of the builder's own training
negatives.  room_noise_bank: the room-trained variant's (`--rooms`), the
stationary ones with babble of 2, 4 and 8 talkers, and music- and TV-like
sounds synthesised here: chords, a rhythm track with a melody, and one
talker over music.

They come from this module's own seeded generators and from training
recordings only, never from the noises or talkers the evaluation mixes in
(sox's generators, alsa-utils' Noise.wav, the held-out recordings): a model
is never evaluated on a noise it was trained with.  Same inputs, same bytes.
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


def _talkers(speech_paths, most):
    """The usable 16 kHz recordings of the talkers, at most `most` of them."""
    voices = []
    for path in speech_paths:
        try:
            samples = wavio.read_pcm16(path)
        except wavio.WavError:
            continue
        if len(samples) > RATE // 2:
            voices.append(samples)
        if len(voices) == most:
            break
    return voices


def _summed(voices, count):
    """Recordings summed, each looped from its own offset: a crowd of talkers."""
    if not voices:
        return None
    out = [0.0] * count
    for v, samples in enumerate(voices):
        offset = (v * 7877) % len(samples)
        for n in range(count):
            out[n] += samples[(n + offset) % len(samples)]
    return out


def _talker_stream(voices, first, count, rng):
    """One talker's minute: recordings one after another with short pauses."""
    out = []
    k = first
    while len(out) < count:
        out.extend(voices[k % len(voices)])
        out.extend([0] * rng.randrange(RATE // 20, RATE // 4))
        k += 7
    return out[:count]


def _babble(voices, talkers, count, seed):
    """`talkers` streams of negative speech summed, each at its own level:
    a room of people talking."""
    if not voices:
        return None
    rng = random.Random(seed)
    out = [0.0] * count
    for t in range(talkers):
        stream = _talker_stream(voices, rng.randrange(len(voices)), count, rng)
        gain = 10.0 ** (rng.uniform(-6.0, 0.0) / 20.0)
        for n in range(count):
            out[n] += gain * stream[n]
    return out


def _wavetable(harmonics, size=2048):
    """One period of a tone whose k-th harmonic has amplitude harmonics[k - 1]."""
    return [sum(a * math.sin(2.0 * math.pi * k * i / size) for k, a in enumerate(harmonics, 1))
            for i in range(size)]


def _note(out, start, length, frequency, table, level, decay):
    """Adds a note (wavetable tone, short attack, exponential decay) into `out`."""
    size = len(table)
    step = frequency * size / RATE
    attack = RATE // 100
    phase = 0.0
    fall = math.exp(-1.0 / (decay * RATE))
    envelope = level
    for n in range(start, min(len(out), start + length)):
        rise = min(1.0, (n - start + 1) / attack)
        out[n] += rise * envelope * table[int(phase) % size]
        envelope *= fall
        phase += step


# Chords as semitones above a root (major, minor, seventh, suspended).
CHORDS = ((0, 4, 7), (0, 3, 7), (0, 4, 7, 10), (0, 5, 7), (0, 3, 7, 10))


def _chords(count, seed):
    """Held chords over a bass line, changing every 0.5-2 s: music in the room."""
    rng = random.Random(seed)
    out = [0.0] * count
    tables = [_wavetable((1.0, 0.5, 0.33, 0.25, 0.2)), _wavetable((1.0, 0.1, 0.3, 0.05, 0.15, 0.1))]
    position = 0
    while position < count:
        length = int(RATE * rng.uniform(0.5, 2.0))
        root = 110.0 * 2.0 ** (rng.randrange(12) / 12.0)
        table = tables[rng.randrange(len(tables))]
        for semitones in CHORDS[rng.randrange(len(CHORDS))]:
            octave = 2.0 if rng.random() < 0.7 else 4.0
            _note(out, position, length, root * octave * 2.0 ** (semitones / 12.0), table, 0.3, 1.5)
        _note(out, position, length, root / 2.0, tables[0], 0.5, 0.8)
        position += length
    return out


def _rhythm(count, seed):
    """A drum pattern (kick, snare, hi-hat) under a plucked melody: pop music."""
    rng = random.Random(seed)
    out = [0.0] * count
    beat = int(RATE * 60.0 / rng.uniform(90.0, 130.0) / 2.0)
    pluck = _wavetable((1.0, 0.6, 0.4, 0.3, 0.2, 0.15, 0.1))
    scale = (0, 2, 4, 5, 7, 9, 11, 12)
    for index, start in enumerate(range(0, count, beat)):
        if index % 4 == 0:  # kick: a falling sine
            for n in range(min(RATE // 6, count - start)):
                f = 50.0 + 100.0 * math.exp(-n / 600.0)
                out[start + n] += 1.2 * math.exp(-n / 1800.0) * math.sin(2.0 * math.pi * f * n / RATE)
        if index % 4 == 2:  # snare: a noise burst
            for n in range(min(RATE // 8, count - start)):
                out[start + n] += 0.6 * math.exp(-n / 1200.0) * rng.gauss(0.0, 1.0)
        previous = 0.0
        for n in range(min(RATE // 30, count - start)):  # hi-hat: differenced noise
            w = rng.gauss(0.0, 1.0)
            out[start + n] += 0.25 * math.exp(-n / 200.0) * (w - previous)
            previous = w
        if rng.random() < 0.7:
            frequency = 330.0 * 2.0 ** (scale[rng.randrange(len(scale))] / 12.0)
            _note(out, start, 2 * beat, frequency, pluck, 0.4, 0.25)
    return out


def _tv(voices, count, seed):
    """One talker over music a little quieter than the voice: a television."""
    if not voices:
        return None
    rng = random.Random(seed)
    speech = _talker_stream(voices, rng.randrange(len(voices)), count, rng)
    music = _chords(count, seed + 1)
    speech_power = sum(s * s for s in speech) / count or 1.0
    music_power = sum(m * m for m in music) / count or 1.0
    gain = math.sqrt(speech_power / music_power) * 10.0 ** (-6.0 / 20.0)
    return [s + gain * m for s, m in zip(speech, music)]


def _bank(folder, makers):
    """The makers' noises as WAV files in `folder` (each made once); their
    paths, leaving out those a maker cannot make (None)."""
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


def _stationary(count):
    return {
        "hiss": lambda: _white(random.Random(1001), count),
        "pinkish": lambda: _pink(_white(random.Random(1002), count)),
        "rumble": lambda: _rumble(_white(random.Random(1003), count)),
        "hum": lambda: _hum(count),
    }


def training_noise_bank(folder, babble_sources):
    """The shipped models' training noises as WAV files in `folder` (made
    once); their paths. Babble sums the first 24 usable `babble_sources`."""
    count = RATE * NOISE_SECONDS
    makers = _stationary(count)
    makers["babble"] = lambda: _summed(_talkers(babble_sources, 24), count)
    return _bank(folder, makers)


def room_noise_bank(folder, talkers):
    """The room-trained variant's noises (`kxvedra build-model --rooms`) as
    WAV files in `folder` (made once); their paths. The talkers of babble
    and TV are `talkers`: training negatives."""
    count = RATE * NOISE_SECONDS
    voices = _talkers(talkers, 160)
    makers = _stationary(count)
    makers.update({
        "babble2": lambda: _babble(voices, 2, count, 1004),
        "babble4": lambda: _babble(voices, 4, count, 1005),
        "babble8": lambda: _babble(voices, 8, count, 1006),
        "music-chords": lambda: _chords(count, 1007),
        "music-rhythm": lambda: _rhythm(count, 1008),
        "tv": lambda: _tv(voices, count, 1009),
    })
    return _bank(folder, makers)
