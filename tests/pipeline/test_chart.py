"""report.svg is sized from its content: with one profile or all ten, every text's
estimated extent lies inside the viewBox, and the chart carries its axis titles,
colour scale and totals."""

import unittest
import xml.etree.ElementTree as ET

import fixture  # noqa: F401  (puts the repository on sys.path)
from pipeline.chart import text_width
from pipeline.chart import chart
from pipeline.plan import FAMILIES, PROFILES

SVG = "{http://www.w3.org/2000/svg}"


def summary(profiles, frames=lambda f, i: (f + 1) * 10 ** (i % 9), unproved=()):
    runs = [
        {"family": f, "profile": p, "frames": frames(f, i), "proved": (f, p) not in unproved}
        for f in FAMILIES
        for i, p in enumerate(profiles)
    ]
    return {"families": list(FAMILIES), "profiles": list(profiles), "runs": runs}


def extents(svg_text):
    """(width, height, [(text, x0, y0, x1, y1)]) with every text's estimated box."""
    root = ET.fromstring(svg_text)
    _, _, width, height = (float(v) for v in root.get("viewBox").split())
    boxes = []
    for t in root.iter(SVG + "text"):
        x, y, size = float(t.get("x")), float(t.get("y")), float(t.get("font-size"))
        w = text_width(t.text, size)
        shift = {"start": 0, "middle": w / 2, "end": w}[t.get("text-anchor", "start")]
        if "rotate(-90" in (t.get("transform") or ""):
            boxes.append((t.text, x - size, y - w + shift, x, y + shift))
        else:
            boxes.append((t.text, x - shift, y - size, x - shift + w, y + 0.3 * size))
    return width, height, boxes


class Chart(unittest.TestCase):
    def test_no_text_leaves_the_view_box(self):
        cases = {
            "one profile": summary(["51"]),
            "ten profiles": summary(PROFILES),
            "huge counts": summary(PROFILES, frames=lambda f, i: 10**12 + f),
            "nothing proved": summary(["111111"], unproved={(f, "111111") for f in FAMILIES}),
        }
        for name, s in cases.items():
            width, height, boxes = extents(chart(s))
            with self.subTest(name):
                for text, x0, y0, x1, y1 in boxes:
                    self.assertGreaterEqual(x0, 0, text)
                    self.assertGreaterEqual(y0, 0, text)
                    self.assertLessEqual(x1, width, text)
                    self.assertLessEqual(y1, height, text)

    def test_axis_titles_scale_and_totals(self):
        s = summary(["51", "411"], frames=lambda f, i: f + 100 * i)
        texts = [b[0] for b in extents(chart(s))[2]]
        self.assertIn("family (inner type)", texts)
        self.assertTrue(any(t.startswith("profile") for t in texts))
        self.assertIn("frames per run", texts)
        total = sum(f + 100 * i for f in FAMILIES for i in range(2))
        self.assertIn("{:,}".format(total), texts)
        self.assertIn("{:,}".format(sum(f + 100 for f in FAMILIES)), texts)  # the 411 column
        self.assertIn("{:,}".format(3 + 3 + 100), texts)  # family 3's row

    def test_wider_content_makes_a_wider_chart(self):
        narrow = extents(chart(summary(["51"])))[0]
        wide = extents(chart(summary(PROFILES)))[0]
        self.assertGreater(wide, narrow + 8 * 60)


if __name__ == "__main__":
    unittest.main()
