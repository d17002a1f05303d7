"""bench/pipeline/breakdown.py on an output directory of the fake project: every stage
has its row, and the figures are the records' own."""

import glob
import json
import os
import unittest

from fixture import FakeProject, kit

SCRIPT = os.path.join(kit.REPO, "bench", "pipeline", "breakdown.py")


class Breakdown(unittest.TestCase):
    def test_rows_add_up_from_the_records(self):
        p = FakeProject()
        self.addCleanup(p.cleanup)
        rc, out, err = p.run("--families", "2-4", "--profiles", "51,411", "--chunk-frames", "3")
        self.assertEqual(rc, 0, err)
        rc, table, err = kit.run(["/usr/bin/python3", SCRIPT, p.out, "--workers", "2"])
        self.assertEqual(rc, 0, err)
        rows = {line[:18].strip(): line[18:].split()[0] for line in table.splitlines()[1:]}
        for stage in ("spindle", "- enumeration", "- writing chunks", "assayer", "controller", "planning"):
            self.assertIn(stage, rows)
        spindle = assayer = 0.0
        for result in glob.glob(os.path.join(p.out, "runs", "*", "attempt-1", "result.json")):
            with open(result) as f:
                spindle += json.load(f)["summary"]["cpu_seconds"]
        for receipt in glob.glob(os.path.join(p.out, "runs", "*", "attempt-1", "receipts", "*.receipt.json")):
            with open(receipt) as f:
                assayer += json.load(f)["seconds"]
        self.assertEqual(rows["spindle"], "%.1f" % spindle)
        self.assertEqual(rows["assayer"], "%.1f" % assayer)
        # Ten passes over all sixteen families at the fake framecount's 0.01 s each.
        self.assertEqual(rows["floor"], "%.1f" % (10 * 16 * 0.01 / 2))
        self.assertIn("6 runs", table)


if __name__ == "__main__":
    unittest.main()
