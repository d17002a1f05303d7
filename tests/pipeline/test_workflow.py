"""The Snakemake workflow, locally with two cores, on the fake programs."""

import json
import os
import shutil
import sys
import time
import unittest

from fixture import FakeProject
from kit import REPO, pipeline_command, run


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

    def ending(self, log):
        """The log's last lines before Snakemake's own "Complete log: ..." line, if any:
        the verdict, then the report's path."""
        lines = [l for l in log.rstrip("\n").splitlines() if not l.startswith("Complete log: ")]
        self.assertEqual(
            lines[-1],
            "report: %s (every run), report.svg, summary.json" % os.path.join(self.p.out, "report.txt"),
            log[-2000:],
        )
        return lines[-2]

    def check_seconds(self, s, wall):
        """From the invocation's start to the report: past the end of every generate
        job of the invocation, within the Snakemake process's wall time."""
        with open(os.path.join(self.p.out, "sm", "invocation.json")) as f:
            started = json.load(f)["started"]
        markers = os.path.join(self.p.out, "sm", "runs")
        last = max(os.stat(os.path.join(markers, m)).st_mtime for m in os.listdir(markers))
        self.assertGreaterEqual(s["seconds"], last - started - 0.01)
        self.assertLess(s["seconds"], wall)

    def test_failed_job_keeps_outputs_and_a_rerun_completes(self):
        self.assertIsNotNone(shutil.which("snakemake"), "scripts/install-deps.sh installs snakemake")
        started = time.monotonic()
        rc, log = self.snakemake({"FAKE_SPINDLE": "die_after=2", "FAKE_ONLY": "3,51"})
        wall = time.monotonic() - started
        self.assertNotEqual(rc, 0, log)
        self.assertEqual(self.ending(log), "NOT COMPLETE")
        s = self.p.summary()
        self.assertFalse(s["complete"])
        self.assertEqual(len(s["runs"]), 6)
        failed = [e for e in s["runs"] if not e["proved"]]
        self.assertEqual([(e["family"], e["profile"]) for e in failed], [(3, 51)])
        self.assertIn("Incomplete family generation", " ".join(failed[0]["problems"]))
        # Every run and the sample check were made by this invocation's jobs: none kept.
        self.assertEqual([e["kept"] for e in s["runs"]], [False] * 6)
        self.assertFalse(s["samples"]["kept"])
        self.check_seconds(s, wall)
        chunks = os.path.join(self.p.out, "runs", "F03_P51", "attempt-1", "chunks")
        self.assertEqual(len(os.listdir(chunks)), 2, "a failed job's chunks are kept")
        started = time.monotonic()
        rc, log = self.snakemake()
        wall = time.monotonic() - started
        self.assertEqual(rc, 0, log)
        self.assertEqual(
            self.ending(log), "COMPLETE: every selected run generated, audited and cross-checked"
        )
        s = self.p.summary()
        self.assertTrue(s["complete"])
        # The runs of the first invocation are kept; the one redone is not, and its
        # failed attempt is named.
        self.assertEqual(
            {(e["family"], e["profile"]): (e["kept"], e["earlier_attempts"]) for e in s["runs"]},
            {
                (f, p): ((False, ["runs/F03_P51/attempt-1"]) if (f, p) == (3, 51) else (True, []))
                for f in (2, 3, 4)
                for p in (51, 411)
            },
        )
        self.assertTrue(s["samples"]["kept"])
        self.check_seconds(s, wall)
        self.assertEqual(
            s["totals"]["frames"], sum(self.p.frames(f, p) for f in (2, 3, 4) for p in ("51", "411"))
        )
        self.assertEqual(len(os.listdir(chunks)), 2)
        self.assertEqual(
            sorted(os.listdir(os.path.dirname(os.path.dirname(chunks)))), ["attempt-1", "attempt-2"]
        )
        self.assertEqual(os.listdir(os.path.join(self.p.out, "runs", "F02_P51")), ["attempt-1"])
        # The workflow's output stands as the built-in runner's does: it verifies, what
        # people read included, and its results digest is the built-in runner's.
        rc, text, err = run(
            [sys.executable, "-m", "pipeline", "verify", self.p.out, "--root", self.p.root, "--json"]
        )
        self.assertEqual(rc, 0, text + err)
        self.assertEqual(json.loads(text)["results_sha256"], s["results_sha256"])
        built_in = os.path.join(self.p.tmp, "built-in")
        rc, _, err = run(
            pipeline_command(
                self.p.root,
                self.p.bin,
                built_in,
                "--families",
                "2-4",
                "--profiles",
                "51,411",
                "--chunk-frames",
                "3",
            )
        )
        self.assertEqual(rc, 0, err)
        with open(os.path.join(built_in, "summary.json")) as f:
            self.assertEqual(json.load(f)["results_sha256"], s["results_sha256"])


if __name__ == "__main__":
    unittest.main()
