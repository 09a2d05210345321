"""Miss rate against false alarms per hour (log axis) as a self-contained SVG."""

import math
from xml.sax.saxutils import escape

COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"]


def plot(path_or_none, title, curves, background_hours, width=820, height=480):
    """curves: [(label, [(fa_per_hour, miss_rate)])].  Returns the SVG text.

    Points without any false alarm sit on the left edge (the background's
    resolution, 1 / hours / 10), drawn hollow.
    """
    left, right, top, bottom = 70, 250, 40, 60
    floor = 1.0 / background_hours / 10.0
    xs = [fa for _, pts in curves for fa, _ in pts if fa > 0] + [floor * 10, 10.0]
    x_lo = 10 ** math.floor(math.log10(floor))
    x_hi = 10 ** math.ceil(math.log10(max(xs)))
    plot_w, plot_h = width - left - right, height - top - bottom

    def sx(fa):
        fa = max(fa, x_lo)
        return left + plot_w * (math.log10(fa) - math.log10(x_lo)) / (math.log10(x_hi) - math.log10(x_lo))

    def sy(miss):
        return top + plot_h * (1.0 - miss)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left + plot_w / 2}" y="22" text-anchor="middle" font-size="15">{escape(title)}</text>']
    decade = x_lo
    while decade <= x_hi * 1.0001:
        x = sx(decade)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" stroke="#ddd"/>')
        label = f"{decade:g}"
        out.append(f'<text x="{x:.1f}" y="{top + plot_h + 16}" text-anchor="middle">{label}</text>')
        decade *= 10
    for i in range(0, 11):
        miss = i / 10
        y = sy(miss)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#eee"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{int(miss * 100)}%</text>')
    for target in (0.1, 1.0):
        x = sx(target)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" stroke="#888" '
                   f'stroke-dasharray="4,3"/>')
        out.append(f'<text x="{x + 3:.1f}" y="{top + 12}" fill="#666">{"1 FA/h" if target == 1 else "1 FA/10 h"}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="black"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{height - 18}" text-anchor="middle">'
               f'false alarms per hour (log scale; {background_hours:.2f} h of background)</text>')
    out.append(f'<text x="18" y="{top + plot_h / 2}" text-anchor="middle" '
               f'transform="rotate(-90 18 {top + plot_h / 2})">miss rate</text>')
    for n, (label, pts) in enumerate(curves):
        colour = COLOURS[n % len(COLOURS)]
        best = {}
        for fa, miss in pts:  # the best miss rate at each false-alarm rate
            best[fa] = min(miss, best.get(fa, 1.0))
        ordered = sorted(best.items())
        line = " ".join(f"{sx(fa):.1f},{sy(miss):.1f}" for fa, miss in ordered)
        out.append(f'<polyline points="{line}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for fa, miss in ordered:
            fill = colour if fa > 0 else "white"
            out.append(f'<circle cx="{sx(fa):.1f}" cy="{sy(miss):.1f}" r="3.5" fill="{fill}" stroke="{colour}"/>')
        ly = top + 20 + 22 * n
        lx = left + plot_w + 14
        out.append(f'<line x1="{lx}" y1="{ly}" x2="{lx + 24}" y2="{ly}" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{lx + 30}" y="{ly + 4}">{escape(label)}</text>')
    out.append(f'<text x="{left + plot_w + 14}" y="{top + 30 + 22 * len(curves)}" fill="#666" font-size="10">'
               'hollow: no false alarm (at the left edge)</text>')
    out.append("</svg>")
    text = "\n".join(out) + "\n"
    if path_or_none:
        temporary = path_or_none + ".part"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        import os
        os.replace(temporary, path_or_none)
    return text
