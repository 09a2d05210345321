#!/usr/bin/env python3
"""The accuracy evaluation: KxVedra against the peers on held-out recordings.

Positives are the held-out keyword recordings, clean and mixed with noise at
10 and 5 dB SNR, one utterance a file; a positive is found when the detector
fires anywhere in it.  The background is over an hour of audio without the
keyword, concatenated into ~10-minute streams that every detector runs
through as a live stream; every detection there is a false alarm.  Each
detector is swept over its own knob and the curves are compared at 1 false
alarm per hour and per 10 hours.  See scripts/eval/README.md.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "data"))

import detectors  # noqa: E402
import metrics  # noqa: E402
import prepare  # noqa: E402
import report  # noqa: E402
import splits  # noqa: E402
import svg_plot  # noqa: E402
import wavio  # noqa: E402

KX_SENSITIVITIES = [0, 10, 20, 30, 35, 40, 45, 50, 55, 60, 63, 66, 69, 72, 75, 78, 81, 85, 90, 95, 99]
PS_EXPONENTS = list(range(0, 71))


def log(message):
    print(f"eval: {message}", flush=True)


def find_kxvedra(build):
    for candidate in (os.path.join(build, "tools", "kxvedra", "kxvedra"), os.path.join(build, "tools", "kxvedra")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def find_oww(root):
    """The openWakeWord runner from scripts/eval/oww/, if it is there."""
    if os.environ.get("KX_OWW_COMMAND"):
        return os.environ["KX_OWW_COMMAND"]
    folder = os.path.join(root, "scripts", "eval", "oww")
    for name in ("run.sh", "score.sh", "oww"):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return ("bash " if path.endswith(".sh") else "") + path
    return None


def all_positives(conditions):
    return [p for files in conditions.values() for p in files]


def refine(points_done, curve, scan_more, lowest=0, highest=99, budget=4):
    """Adds sweep points between the two that bracket 1 and 0.1 false alarms per hour."""
    added = []
    for target in (1.0, 0.1):
        ordered = sorted(curve, key=lambda p: p["point"])
        for a, b in zip(ordered, ordered[1:]):
            fa_hi, fa_lo = a["fa_per_hour"], b["fa_per_hour"]
            if fa_hi > target >= fa_lo and b["point"] - a["point"] > 1:
                middle = (a["point"] + b["point"]) // 2
                if middle not in points_done and middle not in added and len(added) < budget:
                    added.append(middle)
    for point in added:
        scan_more(point)
    return added


def evaluate_kxvedra(kx, keyword, positives, background, hours, tag):
    files = all_positives(positives)
    pos, bg, cpu = {}, {}, {"positives": 0.0, "background": 0.0, "background_default": None}

    def scan(point):
        started = time.time()
        pos[point], c1 = kx.scan(files, point, f"{tag}_pos")
        bg[point], c2 = kx.scan(background, point, f"{tag}_bg")
        cpu["positives"] += c1
        cpu["background"] += c2
        if point == 69:
            cpu["background_default"] = c2
        log(f"{kx.name} {tag} sensitivity {point}: {sum(1 for t in pos[point].values() if not t)} misses of "
            f"{len(files)}, {sum(len(t) for t in bg[point].values())} false alarms "
            f"({time.time() - started:.0f} s)")

    for point in KX_SENSITIVITIES:
        scan(point)
    curve = metrics.curve_points(pos, bg, hours)
    if refine(set(pos), curve, scan):
        curve = metrics.curve_points(pos, bg, hours)
    return pos, bg, curve, cpu


def evaluate_pocketsphinx(ps, positives, background, hours, tag):
    files = all_positives(positives)
    started = time.time()
    pos, c1 = ps.sweep(files, PS_EXPONENTS, f"{tag}_pos")
    bg, c2 = ps.sweep(background, PS_EXPONENTS, f"{tag}_bg")
    log(f"PocketSphinx {tag}: {len(PS_EXPONENTS)} thresholds in one pass ({time.time() - started:.0f} s)")
    curve = metrics.curve_points(pos, bg, hours)
    return pos, bg, curve, {"positives": c1, "background": c2}


def summarise(name, curve):
    at1, how1 = metrics.miss_rate_at(curve, 1.0)
    at01, how01 = metrics.miss_rate_at(curve, 0.1)
    return {"detector": name, "miss_at_1_per_h": at1, "how_1": how1, "miss_at_1_per_10h": at01, "how_01": how01}


def point_for_rate(curve, target):
    """The sweep point with the lowest miss rate at or below the false-alarm rate."""
    below = [p for p in curve if p["fa_per_hour"] <= target]
    return min(below, key=lambda p: p["miss_rate"])["point"] if below else None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder with tools/kxvedra")
    parser.add_argument("--report", help="report folder (default BUILD/eval)")
    parser.add_argument("--work", help="prepared audio and raw outputs (default REPORT/work)")
    parser.add_argument("--model", help="the en-US base model folder (default models/en-US)")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args(argv)

    root = splits.project_root()
    report_dir = os.path.abspath(args.report or os.path.join(args.build, "eval"))
    work = os.path.abspath(args.work or os.path.join(report_dir, "work"))
    os.makedirs(report_dir, exist_ok=True)
    started = time.time()

    kx_binary = find_kxvedra(args.build)
    if not kx_binary:
        print(f"eval: no kxvedra in {args.build}/tools/ (build it first: make build)", file=sys.stderr)
        return 2
    model_dir = os.path.abspath(args.model or os.path.join(root, "models", "en-US"))
    model_file = report.model_file_of(model_dir)

    log(f"preparing audio in {work}/data")
    t = time.time()
    manifest = prepare.eval_sets(os.path.join(work, "data"))
    prep_seconds = time.time() - t
    positives = manifest["positives"]["computer"]
    background = manifest["background"]["common"] + manifest["background"]["computer"]
    bg_seconds = manifest["background_seconds"]["common"] + manifest["background_seconds"]["computer"]
    hours = bg_seconds / 3600.0
    pos_seconds = sum(wavio.duration_seconds(p) for p in all_positives(positives))
    log(f"positives: {len(all_positives(positives))} files ({pos_seconds / 60:.1f} min); background "
        f"{len(background)} streams, {hours:.2f} h (prepared in {prep_seconds:.0f} s)")

    kx = detectors.KxVedra(kx_binary, model_file, "computer", os.path.join(work, "kxvedra"), args.jobs)
    ps = detectors.PocketSphinx("computer", os.path.join(work, "pocketsphinx"), args.jobs)

    kx_pos, kx_bg, kx_curve, kx_cpu = evaluate_kxvedra(kx, "computer", positives, background, hours, "computer")
    ps_pos, ps_bg, ps_curve, ps_cpu = evaluate_pocketsphinx(ps, positives, background, hours, "computer")
    log("PocketSphinx real-time factor: one threshold over the background")
    single, ps_rtf_cpu = ps.single_pass(background, 20, "computer")
    one_pass_agrees = all(sorted(single[p]) == sorted(ps_bg[20][p]) for p in background)
    if not one_pass_agrees:
        log("warning: PocketSphinx's one-pass sweep differs from a single-threshold run at 1e-20")

    # multiple_keywords.wav: reported on its own, at each detector's 1 FA/h point.
    multi = manifest["multiple_keywords"]
    kx_point = point_for_rate(kx_curve, 1.0)
    ps_point = point_for_rate(ps_curve, 1.0)
    multi_result = {
        "kxvedra": {"point": kx_point, "default": kx.scan([multi], 69, "multi")[0][multi],
                    "at_1fa": kx.scan([multi], kx_point, "multi")[0][multi] if kx_point is not None else None},
        "pocketsphinx": {"point": ps_point,
                         "at_1fa": ps.sweep([multi], [ps_point], "multi")[0][ps_point][multi]
                         if ps_point is not None else None},
    }

    results = {
        "computer": {
            "background_hours": hours, "background_streams": len(background),
            "positives": {k: len(v) for k, v in positives.items()}, "positive_seconds": pos_seconds,
            "kxvedra": {"curve": kx_curve, "summary": summarise("KxVedra", kx_curve), "cpu": kx_cpu,
                        "conditions": {p: metrics.condition_miss_rates(positives, kx_pos[p]) for p in kx_pos},
                        "rtf_cpu_per_audio_s": (kx_cpu["background_default"] or 0.0) / bg_seconds,
                        "model": model_file},
            "pocketsphinx": {"curve": ps_curve, "summary": summarise("PocketSphinx", ps_curve), "cpu": ps_cpu,
                             "conditions": {p: metrics.condition_miss_rates(positives, ps_pos[p]) for p in ps_pos},
                             "rtf_cpu_per_audio_s": ps_rtf_cpu / bg_seconds,
                             "one_pass_matches_single_run": one_pass_agrees},
            "false_alarm_sources": {
                "kxvedra_69": report.false_alarm_sources(kx_bg[69]),
                "pocketsphinx_1fa": report.false_alarm_sources(ps_bg[ps_point]) if ps_point is not None else {},
            },
            "multiple_keywords": multi_result,
        },
        "manifest": {k: manifest[k] for k in ("versions", "sources", "background_seconds", "damaged_left_out")},
    }

    # The alexa comparison against openWakeWord, when its runner is there.
    oww = find_oww(root)
    if not oww:
        log("openWakeWord comparison skipped: no runner in scripts/eval/oww/ (see scripts/eval/README.md)")
        results["alexa"] = {"skipped": "no runner in scripts/eval/oww/"}
    else:
        try:
            results["alexa"] = report.alexa_comparison(kx_binary, oww, manifest, work, args.jobs, log)
        except (detectors.DetectorError, report.ReportError) as error:
            log(f"alexa comparison failed: {error}")
            results["alexa"] = {"skipped": f"failed: {error}"}

    results["seconds"] = time.time() - started
    with open(os.path.join(report_dir, "results.json.part"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    os.replace(os.path.join(report_dir, "results.json.part"), os.path.join(report_dir, "results.json"))
    svg_plot.plot(os.path.join(report_dir, "computer.svg"), '"computer": miss rate against false alarms',
                  [("KxVedra (sensitivity)", [(p["fa_per_hour"], p["miss_rate"]) for p in kx_curve]),
                   ("PocketSphinx (kws_threshold)", [(p["fa_per_hour"], p["miss_rate"]) for p in ps_curve])],
                  hours)
    text = report.markdown(results)
    with open(os.path.join(report_dir, "report.md.part"), "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(os.path.join(report_dir, "report.md.part"), os.path.join(report_dir, "report.md"))
    print(report.summary(results))
    log(f"report: {report_dir}/report.md, plot {report_dir}/computer.svg ({results['seconds'] / 60:.1f} min)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (detectors.DetectorError, splits.DataError, wavio.WavError, report.ReportError) as error:
        print(f"eval: {error}", file=sys.stderr)
        sys.exit(1)
