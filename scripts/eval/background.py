"""Over ten hours of background without the keyword, from held-out audio only.

Sources, none of them a training or calibration file:
- the held-out parts of the shared recordings: the wake phrases' evaluation
  files (a phrase's own files go only into the background of the other
  keywords), the fsdd digits with indices 20-39, the alsa-utils voices;
- synthetic speech of generated English paragraphs (scripts/data/corpora's
  evaluation texts, which hold no keyword) in 60 voices: espeak-ng's
  evaluation voices (none of the builder's), flite's kal, kal16, awb, rms
  and slt, and festival's kal and ked diphones, the slt HTS voice, and the
  Italian and Finnish diphone voices reading the same English;
- sox noise and the evaluation's music-like sound on their own.
Every real clip is used clean and in seven variants (noise at 10/5/0 dB,
tempo 0.85 and 1.2, gain -20 and +6 dB, overlapped by another clip at
-6 dB), every synthetic paragraph clean and in one variant in turn.
The segments are shuffled into 10-minute streams with 0.1-0.4 s of a
-60 dBFS noise floor between them; each stream has a .segments.json
index [start_s, end_s, id] for finding what a false alarm fell on.

Groups: "common" (no keyword recording) and one group per keyword's own
held-out recordings; the background of a keyword is "common" plus the
other keywords' groups.
"""

import json
import os
import shutil
import subprocess
from concurrent.futures import ProcessPoolExecutor

import background_streams
import conditions
import corpora
import mixing
import splits
import synth
import wavio

RECIPE = 2
MEAN_GAP_SECONDS = 0.25
KEYWORDS = ("computer", "alexa", "jarvis")
STREAM_SECONDS = 600.0
TARGET_HOURS = 10.5
FLITE_VOICES = ["kal", "kal16", "awb", "rms", "slt"]
FESTIVAL_VOICES = ["kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts", "lp_diphone", "pc_diphone",
                   "suo_fi_lj_diphone", "hy_fi_mv_diphone"]
NOISE_KINDS = ("white", "pink", "brown", "alsa")
REAL_VARIANTS = ["clean", "noise-{kind}-10", "noise-{kind}-5", "noise-{kind}-0", "tempo-0.85", "tempo-1.2",
                 "gain--20", "gain-6", "overlap"]
SYNTH_VARIANTS = ["noise-{kind}-10", "tempo-0.85", "noise-{kind}-5", "gain--20", "overlap", "tempo-1.2",
                  "noise-{kind}-0", "gain-6"]
KEYWORD_WORDS = ("computer", "alexa", "jarvis")


def voices():
    """[(engine, voice)] of the synthetic background, in turn."""
    return ([("espeak", v) for v in corpora.EN_EVAL_VOICES] + [("flite", v) for v in FLITE_VOICES]
            + [("festival", v) for v in FESTIVAL_VOICES])


def tool_versions():
    versions = dict(synth.tool_versions())
    for name, command, mark in (("flite", ["flite", "--version"], "version:"),
                                ("festival", ["festival", "--version"], "System:")):
        try:
            out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        except FileNotFoundError as error:
            raise synth.ToolError(f"{name} not found (install it with scripts/install-eval-deps.sh)") from error
        text = " ".join(out.decode(errors="replace").split())
        versions[name] = text.split(mark, 1)[-1].strip()[:80]
    return versions


def texts(count):
    """Generated paragraphs; refuses any that holds a keyword."""
    paragraphs = corpora.eval_background_texts(count, seed=77001)
    for p in paragraphs:
        if any(k in p.lower() for k in KEYWORD_WORDS):
            raise ValueError(f"a background text holds a keyword: {p}")
    return paragraphs


def speak(job):
    """job: (out, engine, voice, text, speed) -> out, a 16 kHz WAV with 0.3 s of silence each side."""
    out, engine, voice, text, speed = job
    if os.path.exists(out):
        return out
    if engine == "espeak":
        synth.speak(out, text, voice, speed=speed, pitch=35 + (speed % 30))
        return out
    folder = os.path.dirname(out)
    os.makedirs(folder, exist_ok=True)
    raw = os.path.join(folder, "." + os.path.basename(out) + ".raw.wav")
    try:
        if engine == "flite":
            synth.run_tool(["flite", "-voice", voice, "--setf", f"duration_stretch={160.0 / speed:.3f}", "-t", text,
                  "-o", raw], f"{out}: flite {voice}")
        else:
            text_file = raw + ".txt"
            with open(text_file, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            try:
                synth.run_tool(["text2wave", "-eval", f"(voice_{voice})", "-o", raw, text_file], f"{out}: festival {voice}")
            finally:
                os.unlink(text_file)
        effects = ["pad", "0.3", "0.3"]
        if engine == "festival" and speed != 160:
            effects = ["tempo", "-s", f"{speed / 160.0:.3f}"] + effects
        synth.sox_to(out, [raw], effects, f"{out}: sox")
    finally:
        if os.path.exists(raw):
            os.unlink(raw)
    return out


def _sixteen_k(folder, path):
    if path.endswith(".wav") and conditions.sample_rate(path) == wavio.RATE:
        return path
    target = os.path.join(folder, background_streams.unique_name(path) + ".wav")
    if not os.path.exists(target):
        synth.resample(target, path)
    return target


def _bank_file(kind):
    return "alsa-noise.wav" if kind == "alsa" else kind + "noise.wav"


def real_sources(data=None):
    """{group: [(tag, path)]}: held-out real recordings by group."""
    groups = {"common": []}
    for phrase in sorted(splits.WAKE_WORD_FOLDERS):
        paths = [p for p in splits.wake_word_split(phrase, "evaluation", data) if not synth.decode_problem(p)]
        group = phrase if phrase in KEYWORDS else "common"
        groups.setdefault(group, [])
        groups[group] += [("phrases", p) for p in paths]
    groups["common"] += [("fsdd", p) for p in splits.fsdd_split("evaluation", data)]
    groups["common"] += [("alsa", p) for p in splits.alsa_voices()]
    return groups


def _variant_name(template, n):
    return template.format(kind=NOISE_KINDS[n % len(NOISE_KINDS)])


def build(work, bank_folder, music_path, jobs=4, data=None, target_hours=TARGET_HOURS, log=print):
    """{"groups": {group: [stream paths]}, "seconds": {group: s}, "sources": {...}}, cached in
    work/manifest.json while recipe, tool versions and target are the same."""
    stamp = os.path.join(work, "manifest.json")
    versions = tool_versions()
    if os.path.exists(stamp):
        with open(stamp, encoding="utf-8") as f:
            manifest = json.load(f)
        if (manifest.get("recipe") == RECIPE and manifest.get("versions") == versions
                and manifest.get("target_hours") == target_hours
                and all(os.path.exists(p) for ps in manifest["groups"].values() for p in ps)):
            return manifest
    for folder in ("segments", "streams", "synthetic", "resampled", "clips"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    noises = {kind: os.path.join(bank_folder, _bank_file(kind)) for kind in NOISE_KINDS}
    pool = ProcessPoolExecutor(max(1, jobs))
    try:
        groups = real_sources(data)
        resampled = os.path.join(work, "resampled")
        all_jobs = {}
        counts = {}
        for group, sources in groups.items():
            sources = [(kind, _sixteen_k(os.path.join(resampled, kind), p)) for kind, p in sources]
            counts[group] = {}
            for kind, _ in sources:
                counts[group][kind] = counts[group].get(kind, 0) + 1
            all_jobs[group] = background_streams.segment_jobs(work, group, sources, lambda i: [
                _variant_name(v, i + k) for k, v in enumerate(REAL_VARIANTS)], noises, 0)
        log(f"background: rendering {sum(len(j) for j in all_jobs.values())} variants of the held-out recordings")
        for group in all_jobs:
            list(pool.map(background_streams.render_segment, [job for _, job in all_jobs[group]], chunksize=16))
        # Noise and music-like clips on their own, at three levels.
        clips = []
        music = wavio.read_pcm16(music_path)
        for i in range(36):
            kind = (NOISE_KINDS + ("music",))[i % 5]
            level = (0.02, 0.1, 0.4)[(i // 5) % 3]
            path = os.path.join(work, "clips", f"only_{i:02d}_{kind}.wav")
            if kind == "music":
                clip = mixing.noise_segment(music, 16000 * 20, 15485863 * i)
                wavio.write_pcm16(path, conditions.scaled(clip, level / 0.5))
            else:
                noise = wavio.read_pcm16(os.path.join(bank_folder, _bank_file(kind)))
                clip = mixing.noise_segment(noise, 16000 * 8, 15485863 * i)
                wavio.write_pcm16(path, conditions.scaled(clip, level / 0.5))
            clips.append((f"noise:{os.path.basename(path)}:clean", path))
        segments = {g: [(sid, background_streams.render_segment(job)) for sid, job in js] for g, js in all_jobs.items()}
        segments["common"] += clips
        durations = {}
        for g in segments:
            durations.update(background_streams.durations_of([p for _, p in segments[g]]))
        real_seconds = sum(durations[p] for _, p in segments["common"])
        # Synthetic paragraphs in batches until the common group reaches the target.
        voice_list = voices()
        synthetic_jobs, synthetic = [], []
        total = real_seconds
        batch = 0
        # The streams hold the segments and a gap before each (0.25 s on average).
        while (total + MEAN_GAP_SECONDS * (len(segments["common"]) + len(synthetic_jobs))) / 3600.0 < target_hours:
            paragraphs = texts(100 * (batch + 1))[100 * batch:]
            speak_jobs = []
            for k, text in enumerate(paragraphs):
                i = 100 * batch + k
                engine, voice = voice_list[i % len(voice_list)]
                speed = (140, 165, 190)[(i // len(voice_list)) % 3]
                out = os.path.join(work, "synthetic", engine, f"p{i:04d}_{voice.replace('+', '_')}.wav")
                speak_jobs.append((out, engine, voice, text, speed))
            spoken = list(pool.map(speak, speak_jobs, chunksize=4))
            new = [(speak_jobs[k][1], p) for k, p in enumerate(spoken)]
            first = len(synthetic)
            synthetic += new
            jobs_now = background_streams.segment_jobs(work, "synthetic", synthetic, lambda i: [
                "clean", _variant_name(SYNTH_VARIANTS[i % len(SYNTH_VARIANTS)], i // len(SYNTH_VARIANTS))],
                noises, 1 << 20, first)
            rendered = list(pool.map(background_streams.render_segment, [job for _, job in jobs_now], chunksize=8))
            durations.update(background_streams.durations_of(rendered))
            synthetic_jobs += [(sid, p) for (sid, _), p in zip(jobs_now, rendered)]
            total = real_seconds + sum(durations[p] for _, p in synthetic_jobs)
            log(f"background: {len(synthetic)} synthetic paragraphs, common part {total / 3600:.2f} h without the gaps")
            batch += 1
        segments["common"] += synthetic_jobs
        floor = os.path.join(bank_folder, _bank_file("brown"))
        streams = {}
        stream_jobs = []
        for n, (group, segs) in enumerate(sorted(segments.items())):
            plan = background_streams.stream_plan(segs, durations, seed=100 + n, stream_seconds=STREAM_SECONDS)
            paths = [os.path.join(work, "streams", f"{group}_{k:03d}.wav") for k in range(len(plan))]
            streams[group] = paths
            stream_jobs += [(p, s, floor) for p, s in zip(paths, plan)]
        log(f"background: writing {len(stream_jobs)} streams")
        os.makedirs(os.path.join(work, "streams"), exist_ok=True)
        list(pool.map(background_streams.render_stream, stream_jobs))
    finally:
        pool.shutdown()
    seconds = {g: sum(wavio.duration_seconds(p) for p in ps) for g, ps in streams.items()}
    engines = {}
    for engine, _ in synthetic:
        engines[engine] = engines.get(engine, 0) + 1
    manifest = {"recipe": RECIPE, "versions": versions, "target_hours": target_hours, "groups": streams,
                "seconds": seconds,
                "sources": {"real": counts, "synthetic_paragraphs": engines,
                            "voices": {e: [v for en, v in voice_list if en == e] for e in engines},
                            "clips": len(clips), "segments": {g: len(s) for g, s in segments.items()}}}
    temporary = stamp + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
    os.replace(temporary, stamp)
    return manifest


def for_keyword(manifest, keyword):
    """(stream paths, seconds) of a keyword's background: common plus the other keywords' groups."""
    groups = ["common"] + [k for k in KEYWORDS if k != keyword and k in manifest["groups"]]
    paths = [p for g in groups for p in manifest["groups"][g]]
    return paths, sum(manifest["seconds"][g] for g in groups)
