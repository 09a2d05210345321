"""Miss rate and false alarms per hour over a sweep, and operating points.

A positive counts as found when the detector fires anywhere in its file; a
false alarm is any detection in the background.  Each sweep point gives one
(false alarms per hour, miss rate) pair; the curve is those pairs sorted by
false-alarm rate.
"""

import math


def curve_points(positives, background, background_hours):
    """positives/background: {point: {file: [times]}} -> [{point, fa_per_hour, miss_rate, ...}]."""
    points = []
    for point in positives:
        pos = positives[point]
        hits = sum(1 for times in pos.values() if times)
        false_alarms = sum(len(times) for times in background[point].values())
        points.append({
            "point": point,
            "positives": len(pos),
            "misses": len(pos) - hits,
            "miss_rate": (len(pos) - hits) / len(pos) if pos else float("nan"),
            "false_alarms": false_alarms,
            "fa_per_hour": false_alarms / background_hours,
        })
    points.sort(key=lambda p: (p["fa_per_hour"], p["miss_rate"]))
    return points


def miss_rate_at(points, target_fa_per_hour):
    """The miss rate at a false-alarm rate, read off the curve.

    Between the two sweep points that bracket the target (both with false
    alarms), the miss rate is interpolated linearly in log10(false alarms
    per hour).  When the bracketing point below the target has no false
    alarm at all (the target is under what the background can resolve), or
    no point reaches the target, the answer is the best miss rate among the
    points at or below the target: a step reading, marked as such.
    Returns (miss rate or None, how).
    """
    below = [p for p in points if p["fa_per_hour"] <= target_fa_per_hour]
    above = [p for p in points if p["fa_per_hour"] > target_fa_per_hour]
    if not below:
        return None, "every sweep point is above this rate"
    best_below = min(below, key=lambda p: p["miss_rate"])
    if not above:
        return best_below["miss_rate"], "step (no sweep point above this rate)"
    low = max(below, key=lambda p: (p["fa_per_hour"], -p["miss_rate"]))
    high = min(above, key=lambda p: (p["fa_per_hour"], p["miss_rate"]))
    if low["fa_per_hour"] <= 0.0:
        return best_below["miss_rate"], "step (below the background's resolution)"
    if math.isclose(low["fa_per_hour"], target_fa_per_hour):
        return min(low["miss_rate"], best_below["miss_rate"]), "at a sweep point"
    x0, x1 = math.log10(low["fa_per_hour"]), math.log10(high["fa_per_hour"])
    x = math.log10(target_fa_per_hour)
    interpolated = low["miss_rate"] + (high["miss_rate"] - low["miss_rate"]) * (x - x0) / (x1 - x0)
    return min(interpolated, best_below["miss_rate"]), "log-linear interpolation"


def condition_miss_rates(positives_by_condition, point_detections):
    """{condition: miss rate} at one sweep point."""
    rates = {}
    for condition, files in positives_by_condition.items():
        missed = sum(1 for f in files if not point_detections.get(f))
        rates[condition] = missed / len(files) if files else float("nan")
    return rates


def allowed_false_alarms(target_fa_per_hour, background_hours):
    """The most false alarms a point may have counted in the background to be at or
    below the rate: floor(rate x hours)."""
    return int(math.floor(target_fa_per_hour * background_hours + 1e-9))


def counted_miss_at(points, target_fa_per_hour, background_hours):
    """The best miss rate among the sweep points whose false alarms, counted in the
    background, are at most floor(rate x hours); no interpolation, no extrapolation.
    Returns (miss rate or None, point or None, how).  Where the background is shorter
    than 1 / rate the rate cannot be counted and the answer is None."""
    if background_hours * target_fa_per_hour < 1.0 - 1e-9:
        return None, None, (f"not countable: {background_hours:.2f} h of background, "
                            f"{1.0 / target_fa_per_hour:.0f} h needed")
    allowed = allowed_false_alarms(target_fa_per_hour, background_hours)
    within = [p for p in points if p["false_alarms"] <= allowed]
    if not within:
        return None, None, f"every sweep point has more than {allowed} false alarms"
    best = min(within, key=lambda p: (p["miss_rate"], p["false_alarms"]))
    return best["miss_rate"], best["point"], f"counted: {best['false_alarms']} FA (at most {allowed})"


def condition_curves(positives_by_condition, positives, background, background_hours):
    """{condition: curve} with each condition's own positives against the same background."""
    curves = {}
    for condition, files in positives_by_condition.items():
        subset = {point: {f: detections.get(f, []) for f in files} for point, detections in positives.items()}
        curves[condition] = curve_points(subset, background, background_hours)
    return curves


def at_point(curve, point):
    """The curve entry of one sweep point, or None."""
    return next((p for p in curve if p["point"] == point), None)
