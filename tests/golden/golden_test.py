"""The golden table: framecount on all sixteen families of the committed data must
reproduce hexagon_counts.txt exactly (frames and canonical cycles of every family
and profile, the search steps, and the total of 312,796,769 frames), and census,
which counts the same frames by another method, must reproduce every frame count."""

import concurrent.futures
import json
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("RQ47_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BIN = os.environ.get("RQ47_BIN_DIR", os.path.join(ROOT, "build", "release", "bin"))
TABLE = os.path.join(HERE, "hexagon_counts.txt")
PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")
FAMILIES = range(16)
TOTAL_FRAMES = 312796769


def read_table(path):
    """{"frames": {family: {profile: n}}, "cycles": ..., "steps": {family: n}} and the
    totals rows, from the committed text table."""
    tables = {"frames": {}, "cycles": {}, "steps": {}}
    totals = {}
    section = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] in tables:
                section = words[0]
                continue
            if words[0] == "family":
                continue
            numbers = [int(w) for w in words[1:]]
            key = "total" if words[0] == "total" else int(words[0])
            if section == "steps":
                value = numbers[0]
            else:
                value = dict(zip(PROFILES, numbers))
                if section == "frames":
                    value["all"] = numbers[len(PROFILES)]
            (totals.setdefault(section, {}) if key == "total" else tables[section])[
                key if key != "total" else "row"
            ] = value
    return tables, totals


def count(family, program="framecount"):
    proc = subprocess.run(
        [os.path.join(BIN, program), str(family)],
        cwd=ROOT,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
        check=False,
    )
    if proc.returncode != 0:
        raise AssertionError("%s %d failed: %s" % (program, family, proc.stderr.decode(errors="replace")))
    return json.loads(proc.stdout)


class GoldenTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table, cls.totals = read_table(TABLE)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            cls.counts = dict(zip(FAMILIES, pool.map(count, FAMILIES)))
            cls.census = dict(zip(FAMILIES, pool.map(lambda f: count(f, "census"), FAMILIES)))

    def test_the_table_is_whole_and_adds_up(self):
        for section in ("frames", "cycles", "steps"):
            self.assertEqual(sorted(self.table[section]), list(FAMILIES), section)
        for section in ("frames", "cycles"):
            for p in PROFILES:
                self.assertEqual(
                    self.totals[section]["row"][p], sum(self.table[section][f][p] for f in FAMILIES)
                )
        for f in FAMILIES:
            self.assertEqual(
                self.table["frames"][f]["all"], sum(self.table["frames"][f][p] for p in PROFILES)
            )
        self.assertEqual(self.totals["frames"]["row"]["all"], TOTAL_FRAMES)
        self.assertEqual(self.totals["steps"]["row"], sum(self.table["steps"].values()))

    def test_framecount_reproduces_every_number(self):
        for f in FAMILIES:
            got = self.counts[f]
            with self.subTest(family=f):
                self.assertEqual(got["family"], f)
                self.assertEqual(got["frames"], {p: self.table["frames"][f][p] for p in PROFILES})
                self.assertEqual(got["cycles"], {p: self.table["cycles"][f][p] for p in PROFILES})
                self.assertEqual(got["all_profiles_frames"], self.table["frames"][f]["all"])
                self.assertEqual(got["steps"], self.table["steps"][f])
        self.assertEqual(sum(c["all_profiles_frames"] for c in self.counts.values()), TOTAL_FRAMES)

    def test_census_reproduces_every_frame_count(self):
        for f in FAMILIES:
            got = self.census[f]
            with self.subTest(family=f):
                self.assertEqual(got["family"], f)
                self.assertEqual(got["method"], "burnside")
                self.assertEqual(got["frames"], {p: self.table["frames"][f][p] for p in PROFILES})
                self.assertEqual(got["all_profiles_frames"], self.table["frames"][f]["all"])
        self.assertEqual(sum(c["all_profiles_frames"] for c in self.census.values()), TOTAL_FRAMES)


if __name__ == "__main__":
    unittest.main()
