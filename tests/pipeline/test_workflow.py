"""The Snakemake workflow, locally with two cores, on the fake programs."""

import os
import shutil
import unittest

from fixture import FakeProject
from kit import REPO, run


class Workflow(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)

    def snakemake(self, env=None):
        """Returns the exit status and everything snakemake printed."""
        cmd = [
            "snakemake",
            "-s",
            os.path.join(REPO, "pipeline", "Snakefile"),
            "--profile",
            os.path.join(REPO, "pipeline", "profiles", "local"),
            "--cores",
            "2",
            "--config",
            "out=" + self.p.out,
            "root=" + self.p.root,
            "bin=" + self.p.bin,
            "families=2-4",
            "profiles=51,411",
            "chunk_frames=3",
        ]
        # Snakemake keeps its log where it starts: keep it out of the source tree.
        rc, out, err = run(cmd, cwd=self.p.tmp, env=env)
        return rc, out + err

    def test_failed_job_keeps_outputs_and_a_rerun_completes(self):
        self.assertIsNotNone(shutil.which("snakemake"), "scripts/install-deps.sh installs snakemake")
        rc, log = self.snakemake({"FAKE_SPINDLE": "die_after=2", "FAKE_ONLY": "3,51"})
        self.assertNotEqual(rc, 0, log)
        s = self.p.summary()
        self.assertFalse(s["complete"])
        self.assertEqual(len(s["runs"]), 6)
        failed = [e for e in s["runs"] if not e["proved"]]
        self.assertEqual([(e["family"], e["profile"]) for e in failed], [(3, 51)])
        self.assertIn("Incomplete family generation", " ".join(failed[0]["problems"]))
        chunks = os.path.join(self.p.out, "runs", "F03_P51", "attempt-1", "chunks")
        self.assertEqual(len(os.listdir(chunks)), 2, "a failed job's chunks are kept")
        rc, log = self.snakemake()
        self.assertEqual(rc, 0, log)
        s = self.p.summary()
        self.assertTrue(s["complete"])
        self.assertEqual(
            s["totals"]["frames"], sum(self.p.frames(f, p) for f in (2, 3, 4) for p in ("51", "411"))
        )
        self.assertEqual(len(os.listdir(chunks)), 2)
        self.assertEqual(
            sorted(os.listdir(os.path.dirname(os.path.dirname(chunks)))), ["attempt-1", "attempt-2"]
        )
        self.assertEqual(os.listdir(os.path.join(self.p.out, "runs", "F02_P51")), ["attempt-1"])


if __name__ == "__main__":
    unittest.main()
