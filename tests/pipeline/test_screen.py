"""The end of the report as the terminal shows it: the full scope fits one screen
of 100 columns by 30 rows, and the frames table reads back to the runs' counts and
totals."""

import math
import unittest

import fixture  # noqa: F401  (puts the repository on sys.path)
from pipeline.plan import FAMILIES, PROFILES
from pipeline.report import screen

COLUMNS, ROWS = 100, 30


def summary(frames, unproved=(), incomplete=()):
    profiles = [int(p) for p in PROFILES]
    runs = [
        {"family": f, "profile": p, "frames": frames(f, i), "proved": (f, p) not in unproved}
        for f in FAMILIES
        for i, p in enumerate(profiles)
    ]
    total = sum(r["frames"] for r in runs)
    coverage = [
        {"profile": p, "profile_frames": sum(r["frames"] for r in runs if r["profile"] == p), "problems": []}
        for p in profiles
    ]
    return {
        "families": list(FAMILIES),
        "profiles": profiles,
        "runs": runs,
        "totals": {"frames": total},
        "profile_coverage": coverage,
        "samples": {"proved": True, "samples": 810, "gp_relations_checked": 3207600, "edges_checked": 213840},
        "census": {"agrees": True, "families": 16, "disagreements": []},
        "incomplete": list(incomplete),
        "complete": not unproved and not incomplete,
    }


# Counts of the full scope's size: each profile's largest count of one family (family
# 2 of the committed data), scaled a little per family.
LARGEST = [40, 40, 20, 22026, 44052, 7342, 1010020, 1515274, 20139600, 40857489]


def full_scope(f, i):
    return LARGEST[i] * (16 + f) // 32 + f


class Screen(unittest.TestCase):
    def test_the_full_scope_fits_one_screen(self):
        lines = screen(summary(full_scope))
        table = lines[: 2 + len(FAMILIES)]
        self.assertLessEqual(max(len(line) for line in table), COLUMNS, table)
        # Longer message lines fold on the terminal; with them the end still fits,
        # next to the report's path.
        rows = sum(max(1, math.ceil(len(line) / COLUMNS)) for line in lines) + 1
        self.assertLessEqual(rows, ROWS, lines)

    def test_the_table_reads_back_to_the_counts(self):
        s = summary(full_scope, unproved={(2, 21111)})
        lines = screen(s)
        header = lines[0].split()
        self.assertEqual(header, ["frames"] + [str(p) for p in s["profiles"]] + ["total"])
        cells = {(r["family"], r["profile"]): r for r in s["runs"]}
        for f in FAMILIES:
            fields = lines[1 + f].split()
            self.assertEqual(fields[:2], ["family", str(f)])
            for p, text in zip(s["profiles"], fields[2:]):
                r = cells[(f, p)]
                self.assertEqual(text, "%d%s" % (r["frames"], "" if r["proved"] else "*"))
            self.assertEqual(int(fields[-1]), sum(cells[(f, p)]["frames"] for p in s["profiles"]))
        totals = lines[1 + len(FAMILIES)].split()
        self.assertEqual(totals[0], "total")
        self.assertEqual(
            [int(t) for t in totals[1:-1]],
            [sum(cells[(f, p)]["frames"] for f in FAMILIES) for p in s["profiles"]],
        )
        self.assertEqual(int(totals[-1]), s["totals"]["frames"])
        # Right-aligned: every row ends in the same column.
        self.assertEqual(len({len(line) for line in lines[: 2 + len(FAMILIES)]}), 1)


if __name__ == "__main__":
    unittest.main()
