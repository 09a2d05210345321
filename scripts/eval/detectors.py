"""The detectors under evaluation, each run as a program over WAV files.

Every runner returns, per sweep point, the detections in each file, and the
CPU seconds its processes used (from wait4, so parallel runs are counted
per process and nothing else on the machine is).
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PHONES = {"computer": "K AH M P Y UW T ER", "alexa": "AH L EH K S AH"}


class DetectorError(RuntimeError):
    pass


def run_measured(command, stdout_path, stdin_data=None):
    """Runs a command with stdout to a file; returns (exit code, CPU seconds, stderr text)."""
    with open(stdout_path, "wb") as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL if stdin_data is None else subprocess.PIPE)
        if stdin_data is not None:
            process.stdin.write(stdin_data)
            process.stdin.close()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return process.returncode, usage.ru_utime + usage.ru_stime, err.read().decode(errors="replace")


def _chunks(items, count):
    count = max(1, min(count, len(items)))
    return [items[i::count] for i in range(count)]


# --- KxVedra --------------------------------------------------------------------------------

KX_DEFAULT_SENSITIVITY = 69


def kx_scan_command(binary, model, keyword, point, files):
    """The workbench call of one sweep point: the only place that names its knob."""
    return [binary, "scan", "--model", model, "--keyword", keyword, "--level", str(point),
            "--json"] + list(files)


class KxVedra:
    """`kxvedra scan --json` at each required level of the sweep (higher = stricter)."""

    name = "KxVedra"

    def __init__(self, binary, model, keyword, work, jobs=2):
        self.binary, self.model, self.keyword, self.work, self.jobs = binary, model, keyword, work, jobs

    def scan(self, files, sensitivity, tag):
        """{file: [detection times]} and CPU seconds of one scan over `files` (split over jobs)."""
        os.makedirs(self.work, exist_ok=True)
        parts = _chunks(list(files), self.jobs)
        def one(i_part):
            i, part = i_part
            out = os.path.join(self.work, f"{tag}_s{sensitivity:02d}_{i}.jsonl")
            listing = os.path.join(self.work, f"{tag}_s{sensitivity:02d}_{i}.list")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p in part))
            command = kx_scan_command(self.binary, self.model, self.keyword, sensitivity, part)
            code, cpu, err = run_measured(command, out)
            if code not in (0, 1):
                raise DetectorError(f"kxvedra scan failed (exit {code}) on {listing}: {err.strip()[:400]}")
            return out, cpu
        results = list(ThreadPoolExecutor(len(parts)).map(one, enumerate(parts)))
        detections, cpu = {}, 0.0
        for out, seconds in results:
            cpu += seconds
            with open(out, encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if not line:
                        continue
                    try:
                        record = json.loads(line)
                    except json.JSONDecodeError as error:
                        raise DetectorError(f"{out}: not a JSON line ({error}): {line[:200]}") from error
                    detections[record["file"]] = [d["time_s"] for d in record.get("detections", [])
                                                  if d.get("keyword", self.keyword).lower() == self.keyword.lower()]
        missing = [p for p in files if p not in detections]
        if missing:
            raise DetectorError(f"kxvedra scan printed no line for {missing[0]} (and {len(missing) - 1} more)")
        return detections, cpu

    def sweep(self, files, points, tag):
        """{point: {file: [times]}}, total CPU seconds."""
        by_point, cpu = {}, 0.0
        for point in points:
            by_point[point], seconds = self.scan(files, point, tag)
            cpu += seconds
        return by_point, cpu


# --- PocketSphinx ---------------------------------------------------------------------------

class PocketSphinx:
    """pocketsphinx_continuous keyword spotting; one keyphrase per threshold.

    The dictionary holds one word per threshold, all with the keyword's
    pronunciation, so a single pass reports the detections of every
    threshold at once (the keyphrases are searched independently; every
    evaluation compares one threshold's detections with a run of that
    threshold alone).
    """

    name = "PocketSphinx"

    def __init__(self, keyword, work, jobs=2, binary="pocketsphinx_continuous"):
        if keyword not in PHONES:
            raise DetectorError(f"no pronunciation for {keyword!r}")
        self.keyword, self.work, self.jobs, self.binary = keyword, work, jobs, binary

    @staticmethod
    def word(exponent):
        return f"kw{exponent:03d}"

    def _files(self, exponents):
        os.makedirs(self.work, exist_ok=True)
        dictionary = os.path.join(self.work, f"{self.keyword}.dict")
        keyphrases = os.path.join(self.work, f"{self.keyword}.kws")
        with open(dictionary, "w", encoding="ascii") as f:
            f.writelines(f"{self.word(e)} {PHONES[self.keyword]}\n" for e in exponents)
        with open(keyphrases, "w", encoding="ascii") as f:
            f.writelines(f"{self.word(e)} /1e-{e}/\n" for e in exponents)
        return dictionary, keyphrases

    def _command(self, path, dictionary, keyphrases):
        return [self.binary, "-infile", path, "-dict", dictionary, "-kws", keyphrases,
                "-time", "yes", "-logfn", "/dev/null"]

    @staticmethod
    def parse(text):
        """[(word, start_s)] from -time output: 'word start end probability' lines."""
        found = []
        for line in text.splitlines():
            fields = line.split()
            if len(fields) != 4:
                continue
            try:
                start, _, _ = float(fields[1]), float(fields[2]), float(fields[3])
            except ValueError:
                continue
            found.append((fields[0], start))
        return found

    def sweep(self, files, exponents, tag):
        dictionary, keyphrases = self._files(exponents)
        def one(item):
            i, path = item
            out = os.path.join(self.work, f"{tag}_{i:04d}.txt")
            code, cpu, err = run_measured(self._command(path, dictionary, keyphrases), out)
            if code != 0:
                raise DetectorError(f"pocketsphinx_continuous failed (exit {code}) on {path}: {err.strip()[:400]}")
            with open(out, encoding="utf-8", errors="replace") as f:
                return path, self.parse(f.read()), cpu
        with ThreadPoolExecutor(self.jobs) as pool:
            results = list(pool.map(one, enumerate(files)))
        by_point = {e: {} for e in exponents}
        cpu = 0.0
        for path, found, seconds in results:
            cpu += seconds
            for e in exponents:
                by_point[e][path] = [t for word, t in found if word == self.word(e)]
        return by_point, cpu

    def single_pass(self, files, exponent, tag):
        """Plain single-threshold runs: ({file: [times]}, CPU seconds), for the real-time
        factor and to check the one-pass sweep against."""
        dictionary, keyphrases = self._files([exponent])
        def one(item):
            i, path = item
            out = os.path.join(self.work, f"{tag}_rtf_{i:03d}.txt")
            code, cpu, err = run_measured(self._command(path, dictionary, keyphrases), out)
            if code != 0:
                raise DetectorError(f"pocketsphinx_continuous failed (exit {code}) on {path}: {err.strip()[:400]}")
            with open(out, encoding="utf-8", errors="replace") as f:
                return path, [t for word, t in self.parse(f.read()) if word == self.word(exponent)], cpu
        with ThreadPoolExecutor(self.jobs) as pool:
            results = list(pool.map(one, enumerate(files)))
        return {path: times for path, times, _ in results}, sum(cpu for _, _, cpu in results)


# --- openWakeWord (provided by scripts/eval/oww/) -------------------------------------------

class ExternalRunner:
    """openWakeWord behind scripts/eval/oww/run.sh (its README gives the format).

    The command takes WAV paths and prints one JSON line per file, whose
    "detections" maps each threshold of its sweep (as text) to detection
    times; the sweep points here are those thresholds.
    """

    name = "openWakeWord"

    def __init__(self, command, work, jobs=2):
        self.command, self.work, self.jobs = command, work, jobs

    def run(self, files, tag):
        """{absolute path: record}, CPU seconds."""
        os.makedirs(self.work, exist_ok=True)
        parts = _chunks(list(files), self.jobs)
        def one(i_part):
            i, part = i_part
            out = os.path.join(self.work, f"{tag}_{i}.jsonl")
            code, cpu, err = run_measured(shlex.split(self.command) + list(part), out)
            if code != 0:
                raise DetectorError(f"{self.command} failed (exit {code}): {err.strip()[-400:]}")
            return out, cpu
        results = list(ThreadPoolExecutor(len(parts)).map(one, enumerate(parts)))
        records, cpu = {}, 0.0
        for out, seconds in results:
            cpu += seconds
            with open(out, encoding="utf-8") as f:
                for line in f:
                    if line.strip():
                        try:
                            record = json.loads(line)
                        except json.JSONDecodeError as error:
                            raise DetectorError(f"{out}: not a JSON line ({error})") from error
                        records[os.path.abspath(record["file"])] = record
        missing = [p for p in files if os.path.abspath(p) not in records]
        if missing:
            raise DetectorError(f"{self.command}: no output line for {missing[0]} (and {len(missing) - 1} more)")
        return records, cpu

    @staticmethod
    def thresholds(records):
        keys = None
        for record in records.values():
            these = set(record.get("detections", {}))
            keys = these if keys is None else keys & these
        return sorted(keys or [], key=float)

    def sweep(self, files, tag):
        """{threshold text: {file: [times]}}, CPU seconds."""
        records, cpu = self.run(files, tag)
        by_point = {}
        for key in self.thresholds(records):
            by_point[key] = {p: list(records[os.path.abspath(p)]["detections"][key]) for p in files}
        return by_point, cpu
