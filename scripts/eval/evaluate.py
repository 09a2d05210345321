#!/usr/bin/env python3
"""The accuracy evaluation: KxVedra against the peers on held-out recordings.

Positives are the held-out takes of "computer", "alexa" and "jarvis" in seven
conditions (clean; noise at 10 and 5 dB; babble at 5 dB; music-like sound at
5 dB; a reverberant room; a far talker at -40 dBFS), one utterance a file; a
positive is found when the detector fires anywhere in it.  The background is
over ten hours of held-out audio without the keyword in 10-minute streams
that every detector runs through as a live stream; every detection there is
a false alarm.  Each detector is swept over its own knob; the miss rate at
1 false alarm per hour and per 10 hours is read off the counted false
alarms.  See scripts/eval/README.md.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "data"))

import background  # noqa: E402
import conditions  # noqa: E402
import detectors  # noqa: E402
import metrics  # noqa: E402
import models  # noqa: E402
import report  # noqa: E402
import splits  # noqa: E402
import svg_plot  # noqa: E402
import synth  # noqa: E402
import wavio  # noqa: E402

KX_SENSITIVITIES = [0, 10, 20, 30, 35, 40, 45, 50, 55, 60, 63, 66, 69, 72, 75, 78, 81, 85, 90, 95, 99]
PS_EXPONENTS = list(range(0, 71))
OWW_WAKEWORDS = {"alexa": "alexa", "jarvis": "hey_jarvis"}
# The sweep point each detector runs at out of the box.
DEFAULTS = {"KxVedra": detectors.KX_DEFAULT_SENSITIVITY, "PocketSphinx": 0, "openWakeWord": "0.5"}


def log(message):
    print(f"eval: {message}", flush=True)


def find_kxvedra(build):
    for candidate in (os.path.join(build, "tools", "kxvedra", "kxvedra"), os.path.join(build, "tools", "kxvedra")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def find_oww(root):
    """The openWakeWord runner command (KX_OWW_COMMAND or scripts/eval/oww/run.sh)."""
    if os.environ.get("KX_OWW_COMMAND"):
        return os.environ["KX_OWW_COMMAND"]
    path = os.path.join(root, "scripts", "eval", "oww", "run.sh")
    return f"bash {path}" if os.path.isfile(path) else None


def all_positives(by_condition):
    return [p for files in by_condition.values() for p in files]


def refine(points_done, curve, scan_more, budget=4):
    """Adds sweep points between the two that bracket 1 and 0.1 false alarms per hour."""
    added = []
    for target in (1.0, 0.1):
        ordered = sorted(curve, key=lambda p: p["point"])
        for a, b in zip(ordered, ordered[1:]):
            if a["fa_per_hour"] > target >= b["fa_per_hour"] and b["point"] - a["point"] > 1:
                middle = (a["point"] + b["point"]) // 2
                if middle not in points_done and middle not in added and len(added) < budget:
                    added.append(middle)
    for point in added:
        scan_more(point)
    return added


def evaluate_kxvedra(kx, positives, bg, hours, bg_seconds, tag):
    files = all_positives(positives)
    pos, bgd, cpu = {}, {}, {}

    def scan(point):
        started = time.time()
        pos[point], _ = kx.scan(files, point, f"{tag}_pos")
        bgd[point], cpu[point] = kx.scan(bg, point, f"{tag}_bg")
        log(f"KxVedra {tag} sensitivity {point}: {sum(1 for t in pos[point].values() if not t)} misses of "
            f"{len(files)}, {sum(len(t) for t in bgd[point].values())} false alarms in {hours:.2f} h "
            f"({time.time() - started:.0f} s)")

    for point in KX_SENSITIVITIES:
        scan(point)
    curve = metrics.curve_points(pos, bgd, hours)
    refine(set(pos), curve, scan)
    return pos, bgd, cpu[detectors.KX_DEFAULT_SENSITIVITY] / bg_seconds


def evaluate_pocketsphinx(ps, positives, bg, hours, bg_seconds, tag):
    files = all_positives(positives)
    started = time.time()
    pos, _ = ps.sweep(files, PS_EXPONENTS, f"{tag}_pos")
    bgd, _ = ps.sweep(bg, PS_EXPONENTS, f"{tag}_bg")
    log(f"PocketSphinx {tag}: {len(PS_EXPONENTS)} thresholds in one pass ({time.time() - started:.0f} s)")
    # CPU per audio second with one keyphrase (the sweep's pass searches 71), over the first hour,
    # and a check that the one-pass sweep equals a plain run at that threshold.
    subset, seconds = [], 0.0
    for path in bg:
        if seconds >= 3600.0:
            break
        subset.append(path)
        seconds += wavio.duration_seconds(path)
    single, cpu = ps.single_pass(subset, 20, tag)
    agrees = all(sorted(single[p]) == sorted(bgd[20][p]) for p in subset)
    if not agrees:
        log("warning: PocketSphinx's one-pass sweep differs from a single-threshold run at 1e-20")
    return pos, bgd, cpu / seconds, agrees


def evaluate_oww(oww, positives, bg, bg_seconds, tag):
    files = all_positives(positives)
    started = time.time()
    pos, _ = oww.sweep(files, f"{tag}_pos")
    bgd, cpu = oww.sweep(bg, f"{tag}_bg")
    log(f"openWakeWord {tag}: {len(pos)} thresholds ({time.time() - started:.0f} s)")
    common = [k for k in pos if k in bgd]
    return {k: pos[k] for k in common}, {k: bgd[k] for k in common}, cpu / bg_seconds


def detector_result(name, label, positives, pos, bgd, hours, rtf, extra=None):
    """Everything the report needs of one detector on one keyword."""
    pooled = metrics.curve_points(pos, bgd, hours)
    curves = metrics.condition_curves(positives, pos, bgd, hours)
    default = DEFAULTS[name]
    per_condition = {}
    for condition, curve in curves.items():
        at1, p1, how1 = metrics.counted_miss_at(curve, 1.0, hours)
        at01, p01, how01 = metrics.counted_miss_at(curve, 0.1, hours)
        interpolated, how_i = metrics.miss_rate_at(curve, 1.0)
        d = metrics.at_point(curve, default)
        per_condition[condition] = {
            "miss_at_1_per_h": at1, "point_1": p1, "how_1": how1,
            "miss_at_1_per_10h": at01, "point_01": p01, "how_01": how01,
            "miss_at_1_per_h_interpolated": interpolated, "how_interpolated": how_i,
            "miss_at_default": d["miss_rate"] if d else None,
            "fa_per_hour_at_default": d["fa_per_hour"] if d else None,
            "false_alarms_at_default": d["false_alarms"] if d else None,
        }
    all_1, all_p1, _ = metrics.counted_miss_at(pooled, 1.0, hours)
    all_01, all_p01, _ = metrics.counted_miss_at(pooled, 0.1, hours)
    result = {"detector": name, "label": label, "default_point": default, "curve": pooled,
              "all_conditions": {"miss_at_1_per_h": all_1, "point_1": all_p1,
                                 "miss_at_1_per_10h": all_01, "point_01": all_p01},
              "curves": curves, "conditions": per_condition, "rtf_cpu_per_audio_s": rtf,
              "false_alarm_sources_at_default": report.false_alarm_sources(bgd[default]) if default in bgd else {}}
    result.update(extra or {})
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder with tools/kxvedra")
    parser.add_argument("--report", help="report folder (default BUILD/eval)")
    parser.add_argument("--work", help="prepared audio and raw outputs (default REPORT/work)")
    parser.add_argument("--model", help="the en-US base model folder (default models/en-US)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--background-hours", type=float, default=background.TARGET_HOURS,
                        help=f"hours of background to prepare (default {background.TARGET_HOURS})")
    args = parser.parse_args(argv)

    root = splits.project_root()
    report_dir = os.path.abspath(args.report or os.path.join(args.build, "eval"))
    work = os.path.abspath(args.work or os.path.join(report_dir, "work"))
    data = os.path.join(work, "data")
    os.makedirs(report_dir, exist_ok=True)
    started = time.time()

    kx_binary = find_kxvedra(args.build)
    if not kx_binary:
        print(f"eval: no kxvedra in {args.build}/tools/ (build it first: make build)", file=sys.stderr)
        return 2
    model_dir = os.path.abspath(args.model or os.path.join(root, "models", "en-US"))
    computer_model = report.model_file_of(model_dir)

    log(f"preparing audio in {data}")
    t = time.time()
    bank_folder = os.path.join(data, "noise")
    bank = synth.noise_bank(bank_folder, splits.alsa_noise())
    positives, damaged = {}, {}
    for keyword in background.KEYWORDS:
        positives[keyword], damaged[keyword] = conditions.keyword_positives(data, keyword, bank)
    music = os.path.join(data, "beds", "music.wav")
    bg_manifest = background.build(os.path.join(data, "background"), bank_folder, music, args.jobs,
                                   target_hours=args.background_hours, log=log)
    prep_seconds = time.time() - t
    log(f"prepared in {prep_seconds:.0f} s")

    log("building the alexa and jarvis models with kxvedra build-model")
    t = time.time()
    built = models.build_all(kx_binary, os.path.join(work, "builder"), os.path.join(work, "models"), log)
    build_seconds = time.time() - t

    oww_command = find_oww(root)
    results = {"keywords": {}, "damaged_left_out": damaged, "background": bg_manifest,
               "prepare_seconds": prep_seconds, "build_seconds": build_seconds, "jobs": args.jobs}
    for keyword in background.KEYWORDS:
        bg, bg_seconds = background.for_keyword(bg_manifest, keyword)
        hours = bg_seconds / 3600.0
        pos = positives[keyword]
        log(f"{keyword}: {len(all_positives(pos))} positives in {len(pos)} conditions; background "
            f"{len(bg)} streams, {hours:.2f} h")
        entry = {"background_hours": hours, "background_streams": len(bg),
                 "positives": {c: len(v) for c, v in pos.items()}, "detectors": []}
        model_file = computer_model if keyword == "computer" else built[keyword]["model"]
        kx = detectors.KxVedra(kx_binary, model_file, keyword, os.path.join(work, "kxvedra"), args.jobs)
        kx_pos, kx_bg, kx_rtf = evaluate_kxvedra(kx, pos, bg, hours, bg_seconds, keyword)
        label = (f"KxVedra {os.path.relpath(model_dir, root)}" if keyword == "computer"
                 else f"KxVedra {keyword} (built here from {built[keyword]['training']['positives']} takes)")
        entry["detectors"].append(detector_result("KxVedra", label, pos, kx_pos, kx_bg, hours, kx_rtf,
                                                  {"model": model_file}))
        if keyword == "computer":
            ps = detectors.PocketSphinx(keyword, os.path.join(work, "pocketsphinx"), args.jobs)
            ps_pos, ps_bg, ps_rtf, agrees = evaluate_pocketsphinx(ps, pos, bg, hours, bg_seconds, keyword)
            entry["detectors"].append(detector_result("PocketSphinx", "PocketSphinx keyphrase", pos, ps_pos,
                                                      ps_bg, hours, ps_rtf,
                                                      {"one_pass_matches_single_run": agrees}))
        elif oww_command:
            wakeword = OWW_WAKEWORDS[keyword]
            oww = detectors.ExternalRunner(f"{oww_command} --wakeword {wakeword}", os.path.join(work, "oww"),
                                           args.jobs)
            try:
                o_pos, o_bg, o_rtf = evaluate_oww(oww, pos, bg, bg_seconds, f"{keyword}_{wakeword}")
                entry["detectors"].append(detector_result("openWakeWord", f"openWakeWord {wakeword}_v0.1", pos,
                                                          o_pos, o_bg, hours, o_rtf))
            except detectors.DetectorError as error:
                log(f"openWakeWord {wakeword} failed: {error}")
                entry["oww_failed"] = str(error)
        else:
            entry["oww_failed"] = "no runner in scripts/eval/oww/"
        if keyword != "computer":
            entry["training"] = built[keyword]["training"]
            entry["refused_by_builder"] = built[keyword]["refused"]
        results["keywords"][keyword] = entry
        for condition in pos:
            svg_plot.plot(os.path.join(report_dir, f"{keyword}_{condition}.svg"),
                          f'"{keyword}", {conditions.LABELS[condition]}: miss rate against false alarms',
                          [(d["label"], [(p["fa_per_hour"], p["miss_rate"]) for p in d["curves"][condition]])
                           for d in entry["detectors"]], hours)

    multi = splits.multiple_keywords()
    point_1 = results["keywords"]["computer"]["detectors"][0]["all_conditions"]["point_1"]
    results["multiple_keywords"] = {
        "file": multi, "kxvedra_computer_default": kx_multi(kx_binary, computer_model, work,
                                                             detectors.KX_DEFAULT_SENSITIVITY),
        "point_1": point_1,
        "kxvedra_computer_at_1_per_h": kx_multi(kx_binary, computer_model, work, point_1)
        if point_1 is not None else None}
    results["seconds"] = time.time() - started
    write_atomic(os.path.join(report_dir, "results.json"), json.dumps(results, indent=1))
    write_atomic(os.path.join(report_dir, "report.md"), report.markdown(results))
    print(report.summary(results))
    log(f"report: {report_dir}/report.md, plots {report_dir}/KEYWORD_CONDITION.svg "
        f"({results['seconds'] / 60:.1f} min)")
    return 0


def kx_multi(kx_binary, model, work, point):
    kx = detectors.KxVedra(kx_binary, model, "computer", os.path.join(work, "kxvedra"), 1)
    multi = splits.multiple_keywords()
    return kx.scan([multi], point, "multi")[0][multi]


def write_atomic(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (detectors.DetectorError, splits.DataError, wavio.WavError, report.ReportError, synth.ToolError,
            models.BuildError) as error:
        print(f"eval: {error}", file=sys.stderr)
        sys.exit(1)
