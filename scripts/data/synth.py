"""espeak-ng speech and sox noise and resampling, repeatable to the byte.

espeak-ng has no randomness; sox runs with -R (its repeatable mode, fixed
seed for noise and dither) and -D (no dither) wherever it writes 16 bits.
Every output is 16 kHz mono 16-bit WAV written through a temporary name.
"""

import os
import subprocess
import tempfile

import wavio


class ToolError(RuntimeError):
    pass


def run_tool(command, what):
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except FileNotFoundError as error:
        raise ToolError(f"{what}: {command[0]} not found (install it with scripts/install-eval-deps.sh)") from error
    if result.returncode != 0:
        raise ToolError(f"{what}: {' '.join(command[:2])}... failed: "
                        f"{result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode(errors="replace")


def tool_versions():
    """The versions that decide the prepared audio's bytes."""
    espeak = run_tool(["espeak-ng", "--version"], "espeak-ng version").strip()
    sox = run_tool(["sox", "--version"], "sox version").strip()
    return {"espeak-ng": espeak.split("  Data at")[0], "sox": sox.replace("sox:", "").strip()}


def _temporary_beside(path):
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    handle, name = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".wav", dir=folder)
    os.close(handle)
    return name


def sox_to(out, inputs, effects, what):
    temporary = _temporary_beside(out)
    try:
        run_tool(["sox", "-R", "-D"] + inputs + ["-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                              temporary] + effects, what)
        os.replace(temporary, out)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def speak(out, text, voice, speed=160, pitch=50, pad_s=(0.3, 0.3)):
    """Synthesises `text` in espeak-ng `voice` into a 16 kHz WAV with silence around it."""
    raw = _temporary_beside(out)
    try:
        run_tool(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, "--", text],
             f"{out}: espeak-ng {voice}")
        sox_to(out, [raw], ["pad", str(pad_s[0]), str(pad_s[1])], f"{out}: sox")
    finally:
        if os.path.exists(raw):
            os.unlink(raw)


def decode_problem(source):
    """sox's complaint about a damaged recording (it still exits 0 on a lost FLAC sync), or None."""
    result = subprocess.run(["sox", "-R", "-D", source, "-t", "wav", os.devnull],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    text = result.stderr.decode(errors="replace")
    if "LOST_SYNC" in text:
        return "damaged FLAC stream (decoder lost sync, MD5 mismatch)"
    if result.returncode != 0 or "FAIL" in text or "mismatch" in text:
        return " ".join(text.replace(source, "").split())[:160] or f"sox exit {result.returncode}"
    return None


def padded(out, source, pad_s=0.5):
    """A short recording as 16 kHz WAV with silence either side, for the end-point detector."""
    sox_to(out, [source], ["pad", str(pad_s), str(pad_s)], f"{out}: padding {source}")


def resample(out, source):
    """Any sox-readable recording (8 kHz, 48 kHz, FLAC) as 16 kHz mono 16-bit WAV."""
    sox_to(out, [source], [], f"{out}: resampling {source}")


def noise(out, kind, seconds, amplitude=0.5):
    """sox-synthesised white, pink or brown noise (repeatable with -R)."""
    if kind not in ("whitenoise", "pinknoise", "brownnoise"):
        raise ValueError(kind)
    sox_to(out, ["-n"], ["synth", str(seconds), kind, "vol", str(amplitude)], f"{out}: sox {kind}")


def noise_bank(folder, alsa_noise_path, seconds=120):
    """The mixing noises: {name: samples}.  alsa Noise.wav is 1.4 s; it repeats."""
    bank = {}
    for kind in ("whitenoise", "pinknoise", "brownnoise"):
        path = os.path.join(folder, kind + ".wav")
        if not os.path.exists(path):
            noise(path, kind, seconds)
        bank[kind.replace("noise", "")] = wavio.read_pcm16(path)
    path = os.path.join(folder, "alsa-noise.wav")
    if not os.path.exists(path):
        resample(path, alsa_noise_path)
    bank["alsa"] = wavio.read_pcm16(path)
    return bank
