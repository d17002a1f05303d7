"""A rerun keeps every run whose receipts still verify, redoes the rest in fresh
attempt directories, and never changes or removes a file of an earlier run."""

import os
import stat
import unittest

from fixture import FakeProject
from kit import snapshot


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
            if (e["family"], e["profile"]) == (3, "51"):
                self.assertEqual(e["attempt"], "runs/F03_P51/attempt-2")
                self.assertFalse(e["kept"])
            else:
                self.assertTrue(e["kept"], e)
        self.assertEqual(self.attempts(3, "51"), ["attempt-1", "attempt-2"])
        self.assertEqual(self.attempts(2, "411"), ["attempt-1"])
        self.assertIn("keeping 5 proved runs", err)

    def test_a_changed_chunk_makes_its_run_redone(self):
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        chunks = os.path.join(self.p.out, "runs", "F04_P411", "attempt-1", "chunks")
        name = sorted(os.listdir(chunks))[0]
        path = os.path.join(chunks, name)
        self.assertFalse(os.stat(path).st_mode & stat.S_IWUSR, "published chunks are read-only")
        os.chmod(path, 0o644)
        with open(path, "r+b") as f:
            f.seek(100)
            f.write(b"\x55")
        tampered = snapshot(chunks)
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.attempts(4, "411"), ["attempt-1", "attempt-2"])
        self.assertEqual(snapshot(chunks), tampered)
        kept = [e["kept"] for e in self.p.summary()["runs"]]
        self.assertEqual(kept.count(False), 1)


if __name__ == "__main__":
    unittest.main()
