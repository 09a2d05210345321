#!/usr/bin/env python3
"""How long after a keyword ends kxvedra listen prints its line.

Plays real recordings in real time (10 ms blocks, paced by the clock) into a
capture device that ALSA's file plugin makes from a named pipe, runs
`kxvedra listen --json` on it, and times each detection line as it arrives.
For each detection it reports

  total     the line's arrival after the keyword's last block was written
            (what a user waiting on the line sees);
  engine    how far past the keyword's end the detector decided (time_s
            minus the keyword end, in stream time: its search needs a
            little of what follows the keyword);
  delivery  the line's arrival after the deciding block was written (the
            capture, the step and the printing).

The keyword's end in a recording is taken from its energy: the last 10 ms
frame whose level is within 25 dB of the loudest. No sound card is needed.

  bench/listen_latency.py [--kxvedra build/tools/kxvedra/kxvedra]
      [--model models/en-US/computer.bin] [--count 10] [RECORDING.wav ...]

Without recordings it takes the first --count of ../shared/data/wake-words/computer.
"""
import argparse
import glob
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 16000
BLOCK = 160  # samples, 10 ms
GAP_S = 1.5  # silence after each recording


def read_mono16k(path):
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit(f"{path}: needs 16 kHz mono 16-bit WAV")
        data = w.readframes(w.getnframes())
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def keyword_end(samples):
    levels = []
    for at in range(0, len(samples) - BLOCK + 1, BLOCK):
        frame = samples[at:at + BLOCK]
        levels.append(math.sqrt(sum(s * s for s in frame) / BLOCK) + 1e-9)
    floor = max(levels) * 10 ** (-25 / 20)
    last = max(i for i, level in enumerate(levels) if level >= floor)
    return (last + 1) * BLOCK


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kxvedra", default=os.path.join(root, "build/tools/kxvedra/kxvedra"))
    parser.add_argument("--model", default=os.path.join(root, "models/en-US/computer.bin"))
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("recordings", nargs="*")
    args = parser.parse_args()
    recordings = args.recordings or sorted(
        glob.glob(os.path.join(root, "..", "shared", "data", "wake-words", "computer", "*.wav")))[:args.count]
    if not recordings:
        sys.exit("no recordings (../shared/data/wake-words/computer is absent): name some")

    stream, ends, starts = [], [], []
    for path in recordings:
        samples = read_mono16k(path)
        starts.append(len(stream))
        ends.append(len(stream) + keyword_end(samples))
        stream += samples + [0] * int(GAP_S * RATE)
    stream += [0] * ((-len(stream)) % BLOCK)

    folder = tempfile.mkdtemp(prefix="kxvedra-latency-")
    fifo = os.path.join(folder, "capture.fifo")
    config = os.path.join(folder, "asound.conf")
    os.mkfifo(fifo)
    with open(config, "w") as f:
        f.write('pcm.kxbench {\n  type file\n  slave.pcm { type null }\n  file "/dev/null"\n'
                f'  infile "{fifo}"\n  format "raw"\n}}\n')
    listen = subprocess.Popen([args.kxvedra, "listen", "--json", "--device", "kxbench", "--model", args.model],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              env=dict(os.environ, ALSA_CONFIG_PATH=config))
    arrivals = []

    def read_lines():
        for line in listen.stdout:
            arrivals.append((time.monotonic(), line))

    reader = threading.Thread(target=read_lines)
    reader.start()
    writer = os.open(fifo, os.O_WRONLY)  # waits for the capture to open its end
    written = []  # monotonic time each block was written
    t0 = time.monotonic()
    for k in range(len(stream) // BLOCK):
        delay = t0 + k * BLOCK / RATE - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        os.write(writer, struct.pack(f"<{BLOCK}h", *stream[k * BLOCK:(k + 1) * BLOCK]))
        written.append(time.monotonic())
    time.sleep(0.5)
    listen.send_signal(2)
    listen.wait(timeout=30)
    os.close(writer)
    reader.join()
    os.unlink(fifo)
    os.unlink(config)
    os.rmdir(folder)

    totals, engines, deliveries = [], [], []
    print(f"{'recording':<44} {'end s':>7} {'time_s':>7} {'total ms':>9} {'engine ms':>10} {'delivery ms':>12}")
    for arrived, line in arrivals:
        d = json.loads(line)
        if "keyword" not in d:
            continue
        decided = round(d["time_s"] * RATE)
        piece = max(i for i, start in enumerate(starts) if start <= decided)
        end = ends[piece]
        end_block = min((end + BLOCK - 1) // BLOCK, len(written)) - 1
        decided_block = min(decided // BLOCK, len(written)) - 1
        total = (arrived - written[end_block]) * 1000
        engine = (decided - end) / RATE * 1000
        delivery = (arrived - written[decided_block]) * 1000
        totals.append(total)
        engines.append(engine)
        deliveries.append(delivery)
        print(f"{os.path.basename(recordings[piece]):<44} {end / RATE:7.2f} {d['time_s']:7.2f} "
              f"{total:9.1f} {engine:10.1f} {delivery:12.1f}")
    print(f"{len(totals)} detections in {len(recordings)} recordings")
    if totals:
        for name, values in (("total", totals), ("engine", engines), ("delivery", deliveries)):
            print(f"{name:>8}: median {statistics.median(values):7.1f} ms, max {max(values):7.1f} ms")


if __name__ == "__main__":
    main()
