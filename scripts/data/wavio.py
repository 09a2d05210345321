"""16-bit mono WAV reading and writing with the standard library.

Every file is written under a temporary name in its folder and renamed into
place, so an interrupted run never leaves a half-written WAV behind.
"""

import array
import os
import sys
import wave

RATE = 16000


class WavError(RuntimeError):
    pass


def read_pcm16(path, rate=RATE):
    """Samples of a 16-bit mono WAV at `rate` as array('h')."""
    try:
        with wave.open(path, "rb") as w:
            if w.getnchannels() != 1 or w.getsampwidth() != 2:
                raise WavError(f"{path}: {w.getnchannels()} channel(s), {8 * w.getsampwidth()}-bit; "
                               "16-bit mono expected")
            if rate is not None and w.getframerate() != rate:
                raise WavError(f"{path}: {w.getframerate()} Hz, {rate} Hz expected")
            frames = w.readframes(w.getnframes())
    except (wave.Error, EOFError) as error:
        raise WavError(f"{path}: not a readable WAV file ({error})") from error
    samples = array.array("h")
    samples.frombytes(frames[: len(frames) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


def write_pcm16(path, samples, rate=RATE):
    """Writes array('h') (or a list of ints) as a 16-bit mono WAV, atomically."""
    if not isinstance(samples, array.array):
        samples = array.array("h", samples)
    data = samples
    if sys.byteorder == "big":
        data = array.array("h", samples)
        data.byteswap()
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(folder, "." + os.path.basename(path) + ".part")
    try:
        with wave.open(temporary, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(data.tobytes())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def duration_seconds(path):
    try:
        with wave.open(path, "rb") as w:
            return w.getnframes() / float(w.getframerate())
    except (wave.Error, EOFError) as error:
        raise WavError(f"{path}: not a readable WAV file ({error})") from error
