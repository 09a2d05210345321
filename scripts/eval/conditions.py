"""The evaluation's conditions of the held-out keyword recordings.

Besides clean, 10 dB and 5 dB white/pink/brown/alsa noise (scripts/data),
every held-out take is also rendered
- in babble at 5 dB: six talkers at once, each a run of held-out recordings
  of the other wake phrases (never the keyword, never a training or
  calibration file), the talkers at equal speech power;
- in music-like sound at 5 dB: sox-synthesised plucked and triangle chords
  over a kick and hi-hat rhythm;
- in a reverberant room: sox `reverb` (reverberance 80 %, full room scale,
  20 ms pre-delay), level kept;
- as a far talker: the speech at -40 dBFS over a pink-noise floor at
  -65 dBFS.
These generators are the evaluation's own (sox effects and synthesis,
rendered here), not the model builder's augmentation, so the models meet
sounds they never trained on.  Levels: dBFS is 10 log10 of the mean power
of the active 20 ms frames (scripts/data/mixing.speech_power) over 32768^2,
so a full-scale square wave is 0 dBFS.
"""

import array
import math
import os
import random
import subprocess

import mixing
import splits
import synth
import wavio

BABBLE_SNR_DB = 5.0
MUSIC_SNR_DB = 5.0
FAR_LEVEL_DBFS = -40.0
FAR_FLOOR_DBFS = -65.0
BABBLE_TALKERS = 6
BED_SECONDS = 60
REVERB = ["reverb", "80", "50", "100", "100", "20", "0"]
FULL_SCALE_POWER = 32768.0 * 32768.0
NEW_CONDITIONS = ("babble5", "music5", "reverb", "far")
CONDITIONS = ("clean", "snr10", "snr5") + NEW_CONDITIONS
LABELS = {"clean": "clean", "snr10": "noise 10 dB", "snr5": "noise 5 dB", "babble5": "babble 5 dB",
          "music5": "music-like 5 dB", "reverb": "reverberant room", "far": "far talker -40 dBFS"}


def level_dbfs(samples):
    """The speech level (active frames) in dBFS; -inf for silence."""
    power = mixing.speech_power(samples)
    return 10.0 * math.log10(power / FULL_SCALE_POWER) if power > 0 else float("-inf")


scaled = mixing.scaled


def scaled_to_dbfs(samples, target_dbfs):
    """The samples with their active level moved to `target_dbfs` (clipped to 16 bits)."""
    power = mixing.speech_power(samples)
    if power <= 0:
        return array.array("h", samples)
    return scaled(samples, math.sqrt(FULL_SCALE_POWER * 10.0 ** (target_dbfs / 10.0) / power))


def active_span(samples):
    """The samples from the first to the last active 20 ms frame (as mixing counts them)."""
    frame = mixing.FRAME
    powers = [mixing.mean_power(samples[i:i + frame]) for i in range(0, len(samples) - frame + 1, frame)]
    if not powers or max(powers) <= 0:
        return array.array("h")
    floor = max(powers) * 10.0 ** (-mixing.ACTIVE_RANGE_DB / 10.0)
    active = [i for i, p in enumerate(powers) if p >= floor]
    return samples[active[0] * frame:(active[-1] + 1) * frame]


def babble_sources(keyword, data=None):
    """Held-out recordings of every wake phrase but the keyword (FLAC alexa included)."""
    sources = []
    for phrase in sorted(splits.WAKE_WORD_FOLDERS):
        if phrase != keyword:
            sources += splits.wake_word_split(phrase, "evaluation", data)
    return sources


def babble_bed(talker_clips, seconds=BED_SECONDS, seed=5):
    """`talker_clips`: one list of sample arrays per talker.  Each talker's clips
    (trimmed to their speech) follow one another with short pauses until the bed
    is full; the talkers are brought to equal speech power and summed."""
    rng = random.Random(seed)
    length = int(seconds * wavio.RATE)
    tracks = []
    for clips in talker_clips:
        clips = [c for c in (active_span(c) for c in clips) if len(c)]
        if not clips:
            continue
        track = array.array("h")
        order = list(range(len(clips)))
        rng.shuffle(order)
        # A random start so the talkers do not pause together.
        track.extend(array.array("h", [0]) * rng.randrange(wavio.RATE // 2))
        n = 0
        while len(track) < length:
            track.extend(clips[order[n % len(order)]])
            track.extend(array.array("h", [0]) * rng.randrange(wavio.RATE // 20, wavio.RATE // 4))
            n += 1
        tracks.append(track[:length])
    if not tracks:
        raise ValueError("babble needs at least one talker with speech")
    gains = [1.0 / math.sqrt(mixing.speech_power(t)) for t in tracks]
    mixed = [0.0] * length
    for track, gain in zip(tracks, gains):
        for i, s in enumerate(track):
            mixed[i] += s * gain
    peak = max(abs(v) for v in mixed) or 1.0
    return array.array("h", (int(round(v * 16000.0 / peak)) for v in mixed))


NOTES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
PROGRESSION = [("C", (0, 4, 7)), ("G", (0, 4, 7)), ("A", (0, 3, 7)), ("F", (0, 4, 7)),
               ("D", (0, 3, 7)), ("G", (0, 4, 7)), ("E", (0, 3, 7)), ("A", (0, 3, 7))]


def _sox_samples(folder, name, effects):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        temporary = path + ".part.wav"
        command = ["sox", "-R", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                   temporary] + effects
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise synth.ToolError(f"sox {' '.join(effects[:3])}...: {done.stderr.decode(errors='replace').strip()}")
        os.replace(temporary, path)
    return wavio.read_pcm16(path)


def music_bed(folder, seconds=BED_SECONDS):
    """Music-like sound from sox `synth`: a chord a bar (2 s, plucked or triangle
    tones with a fade), a bass note, kicks on the beats and hi-hats between."""
    os.makedirs(folder, exist_ok=True)
    length = int(seconds * wavio.RATE)
    out = [0] * length
    def add(samples, at, gain):
        for i, s in enumerate(samples[: max(0, length - at)]):
            out[at + i] += s * gain
    kick = _sox_samples(folder, "kick.wav", ["synth", "0.15", "sine", "110:45", "fade", "0", "0.15", "0.12"])
    hat = _sox_samples(folder, "hat.wav", ["synth", "0.05", "whitenoise", "highpass", "5000",
                                           "fade", "0", "0.05", "0.045"])
    bar = 2 * wavio.RATE
    for n in range(length // bar + 1):
        root, intervals = PROGRESSION[n % len(PROGRESSION)]
        tone = "pluck" if n % 2 == 0 else "triangle"
        frequencies = [220.0 * 2 ** ((NOTES[root] - 9 + k) / 12.0) for k in intervals]
        for k, f in enumerate(frequencies):
            name = f"{tone}_{root}_{k}_{n % 4}.wav"
            start = 0.5 * (n % 4 == 3) * k / 3  # every fourth bar an arpeggio
            note = _sox_samples(folder, name, ["synth", "2", tone, f"{f:.2f}", "fade", "0.01", "2", "1.2",
                                               "vol", "0.25", "pad", f"{start:.3f}", "0", "trim", "0", "2"])
            add(note, n * bar, 1.0)
        bass = _sox_samples(folder, f"bass_{root}.wav", ["synth", "2", "sine", f"{frequencies[0] / 2:.2f}",
                                                         "fade", "0.01", "2", "0.5", "vol", "0.3"])
        add(bass, n * bar, 1.0)
        for beat in range(4):
            add(kick, n * bar + beat * bar // 4, 0.8)
            add(hat, n * bar + beat * bar // 4 + bar // 8, 0.5)
    peak = max(abs(v) for v in out) or 1.0
    return array.array("h", (int(round(v * 16000.0 / peak)) for v in out))


def reverberant(source, target, folder):
    """The recording in a reverberant room (sox reverb), at its original speech level."""
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(folder, ".reverb." + os.path.basename(target))
    command = ["sox", "-R", "-D", source, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
               temporary, "gain", "-8", "pad", "0", "1.0"] + REVERB
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise synth.ToolError(f"sox reverb on {source}: {done.stderr.decode(errors='replace').strip()}")
    wet = wavio.read_pcm16(temporary)
    os.unlink(temporary)
    wavio.write_pcm16(target, scaled_to_dbfs(wet, level_dbfs(wavio.read_pcm16(source))))


def far_talker(speech, floor_noise, offset=0):
    """The speech at FAR_LEVEL_DBFS over the noise at FAR_FLOOR_DBFS (mean power)."""
    quiet = scaled_to_dbfs(speech, FAR_LEVEL_DBFS)
    segment = mixing.noise_segment(floor_noise, len(quiet), offset)
    power = mixing.mean_power(segment)
    gain = math.sqrt(FULL_SCALE_POWER * 10.0 ** (FAR_FLOOR_DBFS / 10.0) / power) if power > 0 else 0.0
    return array.array("h", (mixing.clipped(s + int(round(n * gain))) for s, n in zip(quiet, segment)))


def _stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def render(work, keyword, clean, bank, data=None):
    """{condition: [paths]} of the new conditions for the keyword's clean held-out takes."""
    folder = os.path.join(work, "conditions", keyword)
    beds = os.path.join(work, "beds")
    os.makedirs(beds, exist_ok=True)
    babble_path = os.path.join(beds, f"babble_{keyword}.wav")
    if not os.path.exists(babble_path):
        sources = [p for p in babble_sources(keyword, data) if not synth.decode_problem(p)]
        readable = []
        for p in sources:
            if p.endswith(".wav") and sample_rate(p) == wavio.RATE:
                readable.append(wavio.read_pcm16(p))
            else:
                converted = os.path.join(beds, "decoded", _stem(p) + ".wav")
                if not os.path.exists(converted):
                    synth.resample(converted, p)
                readable.append(wavio.read_pcm16(converted))
        talkers = [readable[t::BABBLE_TALKERS] for t in range(BABBLE_TALKERS)]
        wavio.write_pcm16(babble_path, babble_bed(talkers))
    babble = wavio.read_pcm16(babble_path)
    music_path = os.path.join(beds, "music.wav")
    if not os.path.exists(music_path):
        wavio.write_pcm16(music_path, music_bed(os.path.join(beds, "music-parts")))
    music = wavio.read_pcm16(music_path)
    sets = {c: [] for c in NEW_CONDITIONS}
    for i, path in enumerate(clean):
        stem = _stem(path)
        speech = None
        for condition in NEW_CONDITIONS:
            target = os.path.join(folder, condition, stem + ".wav")
            sets[condition].append(target)
            if os.path.exists(target):
                continue
            if condition == "reverb":
                reverberant(path, target, os.path.join(folder, condition))
                continue
            speech = speech if speech is not None else wavio.read_pcm16(path)
            if condition == "babble5":
                mixed = mixing.mix_at_snr(speech, babble, BABBLE_SNR_DB, offset=48611 * i)
            elif condition == "music5":
                mixed = mixing.mix_at_snr(speech, music, MUSIC_SNR_DB, offset=31337 * i)
            else:
                mixed = far_talker(speech, bank["pink"], offset=7717 * i)
            wavio.write_pcm16(target, mixed)
    return sets


def sample_rate(path):
    import wave
    with wave.open(path, "rb") as w:
        return w.getframerate()


def keyword_positives(work, keyword, bank, data=None):
    """({condition: [paths]}, damaged): every held-out take of the keyword in every
    condition.  Clean: computer's WAVs as they are, alexa's FLAC and jarvis's short
    WAVs with 0.5 s of silence either side (the end-point detector and openWakeWord's
    1.3 s window need room); 10 and 5 dB: white, pink, brown, alsa noise in turn."""
    recordings = splits.wake_word_split(keyword, "evaluation", data)
    damaged = [p for p in recordings if synth.decode_problem(p)]
    kept = [p for p in recordings if p not in damaged]
    clean = []
    for path in kept:
        if keyword == "computer":
            clean.append(path)
            continue
        target = os.path.join(work, "padded", keyword, _stem(path) + ".wav")
        if not os.path.exists(target):
            synth.padded(target, path)
        clean.append(target)
    sets = {"clean": clean}
    kinds = ("white", "pink", "brown", "alsa")
    for snr in (10, 5):
        paths = []
        for i, path in enumerate(clean):
            kind = kinds[i % len(kinds)]
            target = os.path.join(work, "conditions", keyword, f"snr{snr}", f"{_stem(path)}_{kind}.wav")
            if not os.path.exists(target):
                wavio.write_pcm16(target, mixing.mix_at_snr(wavio.read_pcm16(path), bank[kind], snr,
                                                            offset=7919 * i))
            paths.append(target)
        sets[f"snr{snr}"] = paths
    sets.update(render(work, keyword, clean, bank, data))
    return sets, damaged
