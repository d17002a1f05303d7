"""The results digest depends on the frames alone: not on the chunk size, on where
the output directory lies, or on which runner made it, and it is what a referee
recomputes from the definition in docs/formats.md."""

import json
import os
import sys
import unittest

from fixture import FakeProject
import kit

SELECT = ("--families", "2-4,9,11", "--profiles", "51,411,2211")


class ResultsDigest(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)

    def run_into(self, out, chunk_frames):
        rc, _, err = kit.run(
            kit.pipeline_command(
                self.p.root, self.p.bin, out, "--progress", "plain", *SELECT, "--chunk-frames", chunk_frames
            )
        )
        self.assertEqual(rc, 0, err)
        with open(os.path.join(out, "summary.json")) as f:
            return json.load(f)

    def verified(self, out):
        rc, text, err = kit.run(
            [sys.executable, "-m", "pipeline", "verify", out, "--root", self.p.root, "--json"]
        )
        self.assertEqual(rc, 0, text + err)
        return json.loads(text)

    def test_one_digest_whatever_the_chunks_and_the_place(self):
        small = self.run_into(os.path.join(self.p.tmp, "small"), "2")
        large = self.run_into(os.path.join(self.p.tmp, "large"), "50000")
        self.assertEqual(small["results_sha256"], large["results_sha256"])
        self.assertEqual(
            [(e["family"], e["profile"], e["frames_sha256"]) for e in small["runs"]],
            [(e["family"], e["profile"], e["frames_sha256"]) for e in large["runs"]],
        )
        self.assertGreater(sum(e["chunks"] for e in small["runs"]), sum(e["chunks"] for e in large["runs"]))
        referee = kit.results_digest(
            os.path.join(self.p.tmp, "small"), (2, 3, 4, 9, 11), ("51", "411", "2211")
        )
        self.assertEqual(small["results_sha256"], referee)
        moved = os.path.join(self.p.tmp, "moved", "elsewhere")
        os.makedirs(os.path.dirname(moved))
        os.rename(os.path.join(self.p.tmp, "small"), moved)
        self.assertEqual(self.verified(moved)["results_sha256"], referee)

    def test_a_run_without_frames_has_the_digest_of_nothing(self):
        summary = self.run_into(os.path.join(self.p.tmp, "out"), "3")
        empty = [e for e in summary["runs"] if e["frames"] == 0]
        self.assertTrue(empty, "the fake counts give some runs no frame")
        for e in empty:
            self.assertEqual(
                e["frames_sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            )


if __name__ == "__main__":
    unittest.main()
