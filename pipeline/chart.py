"""report.svg: frames per family (rows) and profile (columns) as a heat map with row
and column totals, axis titles and a colour scale. Every size is computed from the
content (the longest label, the widest number), so nothing is clipped whether one
profile or all ten are shown."""

import math
from xml.sax.saxutils import escape

from .files import plural

FONT = 12
TITLE_FONT = 16
# Width of one character as a share of the font size: an upper bound for the digits
# and the lower-case letters of sans-serif fonts, so the estimate never falls short.
CHAR_EM = 0.62
PAD = 10
CELL_H = 24
SCALE_W = 240
SCALE_H = 12


def text_width(text, size=FONT):
    return len(text) * size * CHAR_EM


def shade(frames, peak):
    """Light (few frames) to dark blue (the most), on a log scale."""
    level = math.log1p(frames) / math.log1p(peak) if peak > 0 else 0.0
    low, high = (235, 242, 255), (33, 82, 168)
    r, g, b = (round(lo + (hi - lo) * level) for lo, hi in zip(low, high))
    return "rgb(%d,%d,%d)" % (r, g, b), level > 0.55


class Svg:
    def __init__(self):
        self.items = []

    def text(self, x, y, text, size=FONT, anchor="start", weight=None, fill=None, rotate=False):
        attrs = 'x="%.1f" y="%.1f" font-size="%d"' % (x, y, size)
        if anchor != "start":
            attrs += ' text-anchor="%s"' % anchor
        if weight:
            attrs += ' font-weight="%s"' % weight
        if fill:
            attrs += ' fill="%s"' % fill
        if rotate:
            attrs += ' transform="rotate(-90 %.1f %.1f)"' % (x, y)
        self.items.append("<text %s>%s</text>" % (attrs, escape(text)))

    def rect(self, x, y, w, h, fill, stroke="#fff", width=1):
        self.items.append(
            '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s" stroke="%s" stroke-width="%g"/>'
            % (x, y, w, h, fill, stroke, width)
        )


def chart(summary):
    fams = list(summary["families"])
    profs = [str(p) for p in summary["profiles"]]
    cells = {(e["family"], str(e["profile"])): e for e in summary["runs"]}
    row_total = {f: sum(cells[(f, p)]["frames"] for p in profs if (f, p) in cells) for f in fams}
    col_total = {p: sum(cells[(f, p)]["frames"] for f in fams if (f, p) in cells) for p in profs}
    total = sum(row_total.values())
    runs = len(summary["runs"])
    proved = sum(1 for e in summary["runs"] if e["proved"])
    peak = max([e["frames"] for e in summary["runs"]] + [1])

    numbers = ["{:,}".format(v) for v in [total, *row_total.values(), *col_total.values()]]
    cell_w = max([text_width(s) for s in numbers + profs + ["total"]] + [44]) + 2 * PAD
    row_label_w = max(text_width("family %d" % f) for f in fams + [0]) + PAD
    axis_w = FONT + 2 * PAD  # the rotated family axis title
    left = PAD + axis_w + row_label_w
    grid_w = cell_w * (len(profs) + 1)

    title = "Frames per family and profile"
    subtitle = "%s frames in %s, %d proved" % ("{:,}".format(total), plural(runs, "run"), proved)
    col_title = "profile (how often each distinct side pattern occurs)"
    top = PAD + TITLE_FONT + 8 + FONT + 2 * PAD + FONT + 8 + FONT + 6
    grid_h = CELL_H * (len(fams) + 1)
    legend_top = top + grid_h + 2 * PAD
    legend = [
        "Colour: frames of the run, log scale. Red outline: run not proved.",
        "Bottom row and right column: totals.",
    ]
    height = legend_top + FONT + 6 + SCALE_H + FONT + 8 + (FONT + 6) * len(legend) + PAD
    width = max(
        left + grid_w + PAD,
        PAD + text_width(title, TITLE_FONT) + PAD,
        PAD + text_width(subtitle) + PAD,
        max(left + grid_w / 2, PAD + text_width(col_title) / 2) + text_width(col_title) / 2 + PAD,
        PAD + max(text_width(t) for t in legend) + PAD,
        left + SCALE_W + text_width("{:,}".format(peak)) + PAD,
    )
    width = math.ceil(width)
    height = math.ceil(height)

    svg = Svg()
    svg.rect(0, 0, width, height, "#fff", "none", 0)
    y = PAD + TITLE_FONT
    svg.text(PAD, y, title, TITLE_FONT, weight="bold")
    y += 8 + FONT
    svg.text(PAD, y, subtitle)
    y += 2 * PAD + FONT
    # Centred over the grid, but never past the left edge when the grid is narrow.
    svg.text(
        max(left + grid_w / 2, PAD + text_width(col_title) / 2), y, col_title, anchor="middle", weight="bold"
    )
    y += 8 + FONT
    for j, p in enumerate(profs + ["total"]):
        svg.text(
            left + cell_w * j + cell_w / 2, y, p, anchor="middle", weight="bold" if p == "total" else None
        )
    svg.text(PAD + FONT, top + grid_h / 2, "family (inner type)", anchor="middle", weight="bold", rotate=True)

    for i, f in enumerate(fams + ["total"]):
        ry = top + CELL_H * i
        baseline = ry + CELL_H / 2 + FONT * 0.35
        label = "family %d" % f if f != "total" else "total"
        svg.text(left - PAD / 2, baseline, label, anchor="end", weight="bold" if f == "total" else None)
        for j, p in enumerate(profs + ["total"]):
            x = left + cell_w * j
            if f == "total" or p == "total":
                value = total if f == p == "total" else (col_total[p] if f == "total" else row_total[f])
                svg.rect(x, ry, cell_w, CELL_H, "#f2f2f2")
                svg.text(x + cell_w / 2, baseline, "{:,}".format(value), anchor="middle", weight="bold")
                continue
            e = cells.get((f, p))
            if e is None:
                svg.rect(x, ry, cell_w, CELL_H, "#fafafa")
                svg.text(x + cell_w / 2, baseline, "-", anchor="middle", fill="#888")
                continue
            fill, dark = shade(e["frames"], peak)
            if e["proved"]:
                svg.rect(x, ry, cell_w, CELL_H, fill)
            else:
                svg.rect(x + 1, ry + 1, cell_w - 2, CELL_H - 2, fill, "#d00", 2)
            svg.text(
                x + cell_w / 2,
                baseline,
                "{:,}".format(e["frames"]),
                anchor="middle",
                fill="#fff" if dark else None,
            )

    # The colour scale: the shades of 0 .. peak frames, with ticks at powers of ten.
    y = legend_top
    svg.text(left, y + FONT, "frames per run")
    y += FONT + 6
    steps = 48
    for k in range(steps):
        frames = math.expm1(math.log1p(peak) * (k + 0.5) / steps)
        svg.rect(
            left + SCALE_W * k / steps, y, SCALE_W / steps + 0.5, SCALE_H, shade(frames, peak)[0], "none", 0
        )
    ticks = [0] + [10**k for k in range(1, 12) if 10**k < peak] + [peak]
    at = lambda t: left + SCALE_W * (math.log1p(t) / math.log1p(peak) if peak > 0 else 0)
    half = lambda t: text_width("{:,}".format(t), FONT - 1) / 2
    kept = []
    for t in ticks[:-1]:
        clear_left = not kept or at(t) - half(t) > at(kept[-1]) + half(kept[-1]) + 4
        clear_peak = at(t) + half(t) < at(peak) - half(peak) - 4
        if clear_left and clear_peak:
            kept.append(t)
    for t in kept + [peak]:
        svg.rect(at(t) - 0.5, y, 1, SCALE_H + 3, "#333", "none", 0)
        svg.text(at(t), y + SCALE_H + FONT + 3, "{:,}".format(t), anchor="middle", size=FONT - 1)
    y += SCALE_H + FONT + 8
    for line in legend:
        y += FONT + 6
        svg.text(PAD, y, line)

    head = (
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
        'font-family="DejaVu Sans, Arial, sans-serif">' % (width, height, width, height)
    )
    return "\n".join([head, *svg.items, "</svg>"]) + "\n"
