"""A rerun keeps every run whose receipts still verify, redoes the rest in fresh
attempt directories, and never changes or removes a file of an earlier run."""

import json
import os
import stat
import sys
import unittest

from fixture import FakeProject
import kit
from kit import snapshot

from pipeline.evidence import attempt_names
from pipeline.files import new_attempt
from pipeline.untrusted import Tree


class Resume(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)
        self.args = ("--families", "2-4", "--profiles", "51,411", "--chunk-frames", "3")

    def attempts(self, family, profile):
        return sorted(os.listdir(os.path.join(self.p.out, "runs", "F%02d_P%s" % (family, profile))))

    def test_interrupted_run_is_redone_and_the_rest_kept(self):
        rc, _, err = self.p.run(*self.args, env={"FAKE_SPINDLE": "die_after=1", "FAKE_ONLY": "3,51"})
        self.assertEqual(rc, 1)
        before = snapshot(self.p.out)
        rc, out, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        after = snapshot(self.p.out)
        for path, digest in before.items():
            if path not in ("summary.json", "report.txt", "report.svg"):
                self.assertEqual(after.get(path), digest, path)
        s = self.p.summary()
        self.assertTrue(s["complete"])
        for e in s["runs"]:
            if (e["family"], e["profile"]) == (3, 51):
                self.assertEqual(e["attempt"], "runs/F03_P51/attempt-2")
                self.assertFalse(e["kept"])
            else:
                self.assertTrue(e["kept"], e)
        self.assertEqual(self.attempts(3, "51"), ["attempt-1", "attempt-2"])
        self.assertEqual(self.attempts(2, "411"), ["attempt-1"])
        self.assertIn("keeping 5 proved runs", err)
        # The interrupted attempt was not resumed but redone; its files stay as
        # history, counted in the report, and can be removed without changing a result.
        interrupted = os.path.join(self.p.out, "runs", "F03_P51", "attempt-1")
        size = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(interrupted) for n in names)
        self.assertEqual(s["superseded"], {"attempts": 1, "bytes": size})
        self.assertIn(
            "superseded: 1 attempt (%.1f kB) of interrupted, failed or redone runs" % (size / 1e3), out
        )
        verify = [sys.executable, "-m", "pipeline", "verify", self.p.out, "--root", self.p.root, "--json"]
        rc, text, _ = kit.run(verify)
        self.assertEqual(rc, 0, text)
        self.assertEqual(
            json.loads(text)["superseded"], {"attempts": ["runs/F03_P51/attempt-1"], "bytes": size}
        )
        kit.remove_tree(interrupted)
        rc, text, _ = kit.run(verify)
        self.assertEqual(rc, 0, text)
        self.assertEqual(json.loads(text)["superseded"], {"attempts": [], "bytes": 0})

    def test_a_changed_chunk_makes_its_run_redone_and_says_so(self):
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        damaged = os.path.join(self.p.out, "runs", "F04_P411", "attempt-1")
        chunks = os.path.join(damaged, "chunks")
        name = sorted(os.listdir(chunks))[0]
        path = os.path.join(chunks, name)
        self.assertFalse(os.stat(path).st_mode & stat.S_IWUSR, "published chunks are read-only")
        os.chmod(path, 0o644)
        with open(path, "r+b") as f:
            f.seek(100)
            f.write(b"\x55")
        evidence = kit.tree_state(damaged)
        rc, out, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.attempts(4, "411"), ["attempt-1", "attempt-2"])
        self.assertEqual(kit.tree_state(damaged), evidence, "the damaged attempt is kept as it was")
        kept = [e["kept"] for e in self.p.summary()["runs"]]
        self.assertEqual(kept.count(False), 1)
        # The damage is reported, naming the file: on stderr, in report.txt and in summary.json.
        reason = "runs/F04_P411/attempt-1/chunks/%s: SHA-256 is " % name
        self.assertRegex(
            err,
            "family 4 profile 411: runs/F04_P411/attempt-1 no longer verifies: %s[0-9a-f]{64}, announced and "
            "audited [0-9a-f]{64}; it is kept as evidence and the run is redone\n" % reason,
        )
        (redone,) = self.p.summary()["redone"]
        self.assertEqual(
            (redone["family"], redone["profile"], redone["attempt"]), (4, 411, "runs/F04_P411/attempt-1")
        )
        self.assertTrue(redone["reason"].startswith(reason), redone)
        report = (
            "redone: family 4 profile 411: runs/F04_P411/attempt-1 no longer verified: %s" % redone["reason"]
        )
        self.assertIn(report + "; it is kept as evidence\n", out)
        # The next rerun keeps the redone run and still reports why it was redone.
        rc, out, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("no longer verifies", err)
        self.assertEqual(self.p.summary()["redone"], [redone])
        self.assertEqual(self.attempts(4, "411"), ["attempt-1", "attempt-2"])

    def test_a_narrower_run_names_the_runs_it_did_not_select(self):
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        rc, out, err = self.p.run("--families", "3", "--profiles", "51", "--chunk-frames", "3")
        self.assertEqual(rc, 0, err)
        s = self.p.summary()
        self.assertEqual([(e["family"], e["profile"]) for e in s["runs"]], [(3, 51)])
        self.assertEqual(
            s["not_selected"],
            [{"family": f, "profile": p} for f, p in ((2, 51), (4, 51), (2, 411), (3, 411), (4, 411))],
        )
        self.assertIn(
            "not selected by this run, recorded in this directory (./run verify checks every run): "
            "profile 51: families 2, 4; profile 411: families 2-4\n",
            out,
        )

    def test_a_sample_receipt_in_a_padded_attempt_directory_is_kept(self):
        # Sample checks used to number their attempts attempt-001, attempt-002, ...
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        (key,) = os.listdir(os.path.join(self.p.out, "samples"))
        base = os.path.join(self.p.out, "samples", key)
        self.assertEqual(os.listdir(base), ["attempt-1"])
        os.rename(os.path.join(base, "attempt-1"), os.path.join(base, "attempt-001"))
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        samples = self.p.summary()["samples"]
        self.assertEqual(
            (samples["kept"], samples["receipt"]), (True, "samples/%s/attempt-001/receipt.json" % key)
        )
        self.assertEqual(os.listdir(base), ["attempt-001"])


class AttemptDirectories(unittest.TestCase):
    def setUp(self):
        self.dir = kit.temp_dir("pipeline-attempts-")
        self.addCleanup(kit.remove_tree, self.dir)

    def test_numbered_after_every_existing_attempt_of_either_name(self):
        cases = [
            ([], [], "attempt-1"),
            (["attempt-1", "attempt-2"], ["attempt-1", "attempt-2"], "attempt-3"),
            (["attempt-001", "attempt-002"], ["attempt-001", "attempt-002"], "attempt-3"),
            (
                ["attempt-2", "attempt-10", "attempt-9"],
                ["attempt-2", "attempt-9", "attempt-10"],
                "attempt-11",
            ),
            (
                ["attempt-003", "attempt-1", "attempt-0", "attempt-x", "notes"],
                ["attempt-1", "attempt-003"],
                "attempt-4",
            ),
        ]
        for existing, listed, made in cases:
            with self.subTest(existing=existing):
                parent = os.path.join(self.dir, "-".join(existing) or "none")
                for name in existing:
                    os.makedirs(os.path.join(parent, name))
                listing = lambda: attempt_names(Tree(self.dir), os.path.basename(parent))
                self.assertEqual(listing(), listed)
                self.assertEqual(new_attempt(parent), os.path.join(parent, made))
                self.assertEqual(listing()[-1], made)


if __name__ == "__main__":
    unittest.main()
