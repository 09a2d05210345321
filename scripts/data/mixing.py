"""Speech plus noise at a signal-to-noise ratio measured over the speech.

The speech power is the mean power of the 20 ms frames that carry speech
(those within 35 dB of the loudest frame), so leading and trailing silence
does not lower the level the SNR refers to.  Everything is integer-exact
input and deterministic output: the same files give the same bytes.
"""

import array
import math

FRAME = 320           # 20 ms at 16 kHz
ACTIVE_RANGE_DB = 35.0


def _frame_powers(samples):
    powers = []
    for start in range(0, len(samples) - FRAME + 1, FRAME):
        chunk = samples[start:start + FRAME]
        powers.append(sum(s * s for s in chunk) / FRAME)
    if not powers and len(samples):
        powers.append(sum(s * s for s in samples) / len(samples))
    return powers


def speech_power(samples):
    """Mean power of the active frames; 0.0 for silence."""
    powers = _frame_powers(samples)
    if not powers:
        return 0.0
    loudest = max(powers)
    if loudest <= 0.0:
        return 0.0
    floor = loudest * 10.0 ** (-ACTIVE_RANGE_DB / 10.0)
    active = [p for p in powers if p >= floor]
    return sum(active) / len(active)


def clipped(value):
    """`value` clipped to 16 bits."""
    return 32767 if value > 32767 else (-32768 if value < -32768 else value)


def scaled(samples, gain):
    """The samples times `gain`, rounded and clipped to 16 bits."""
    return array.array("h", (clipped(int(round(s * gain))) for s in samples))


def mean_power(samples):
    return sum(s * s for s in samples) / len(samples) if len(samples) else 0.0


def noise_segment(noise, length, offset):
    """`length` samples of the noise starting at `offset`, wrapping round."""
    if not len(noise):
        raise ValueError("empty noise recording")
    out = array.array("h")
    position = offset % len(noise)
    while len(out) < length:
        take = min(length - len(out), len(noise) - position)
        out.extend(noise[position:position + take])
        position = 0
    return out


def mix_at_snr(speech, noise, snr_db, offset=0):
    """Speech plus a segment of the noise scaled to give `snr_db` over the speech.

    The sum is clipped to 16 bits; if the speech is silent the speech is
    returned unchanged.
    """
    segment = noise_segment(noise, len(speech), offset)
    signal = speech_power(speech)
    power = mean_power(segment)
    if signal <= 0.0 or power <= 0.0:
        return array.array("h", speech)
    gain = math.sqrt(signal / (power * 10.0 ** (snr_db / 10.0)))
    out = array.array("h", bytes(2 * len(speech)))
    for i, (s, n) in enumerate(zip(speech, segment)):
        out[i] = clipped(s + int(round(n * gain)))
    return out


def measured_snr_db(speech, noisy):
    """The SNR of a mix, from the clean speech and the mixed result (for checks)."""
    diff = [b - a for a, b in zip(speech, noisy)]
    noise = mean_power(diff)
    return 10.0 * math.log10(speech_power(speech) / noise) if noise > 0 else float("inf")
