"""The run controller against fake programs: what gets acknowledged, what a failing
spindle or assayer leaves behind, and what the report then says."""

import json
import os
import unittest
from xml.etree import ElementTree

from fixture import FakeProject, kit


class Controller(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)
        self.acks = os.path.join(self.p.tmp, "acks.log")

    def run_one(self, family, profile, env=None, *extra):
        e = {"FAKE_ACK_LOG": self.acks, "FAKE_ONLY": "%d,%s" % (family, profile)}
        e.update(env or {})
        return self.p.run(
            "--families", str(family), "--profiles", profile, "--chunk-frames", "3", *extra, env=e
        )

    def entry(self, family, profile):
        s = self.p.summary()
        (e,) = [r for r in s["runs"] if (r["family"], r["profile"]) == (family, int(profile))]
        return s, e

    def attempt(self, family, profile, k=1):
        return os.path.join(self.p.out, "runs", "F%02d_P%s" % (family, profile), "attempt-%d" % k)

    def acks_sent(self):
        with open(self.acks) as f:
            return [line.split(" ", 1) for line in f.read().splitlines()]

    def test_good_run_acknowledges_every_chunk_by_digest(self):
        self.assertEqual(self.p.frames(3, "51"), 10)
        rc, out, err = self.run_one(3, "51")
        self.assertEqual(rc, 0, err)
        acks = self.acks_sent()
        self.assertEqual(len(acks), 4)
        for digest, line in acks:
            self.assertEqual(line, repr("CONTINUE %s\n" % digest))
        s, e = self.entry(3, "51")
        self.assertTrue(s["complete"])
        self.assertEqual((e["frames"], e["chunks"], e["receipts"], e["proved"]), (10, 4, 4, True))
        chunks = sorted(os.listdir(os.path.join(self.attempt(3, "51"), "chunks")))
        self.assertEqual(chunks, ["family03_%012d.chunk" % (self.first(3, "51") + k) for k in (0, 3, 6, 9)])
        self.assertIn("COMPLETE", out)
        svg = ElementTree.parse(os.path.join(self.p.out, "report.svg")).getroot()
        self.assertIn("10", [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")])
        # The terminal gets the end of report.txt; the per-run tables stay in the file.
        with open(os.path.join(self.p.out, "report.txt")) as f:
            report = f.read()
        printed = out[: out.index("report: ")]
        self.assertTrue(report.endswith(printed), (report, printed))
        self.assertTrue(printed.startswith("frames "), printed)
        self.assertIn("family profile      frames", report)

    def test_a_count_the_census_does_not_confirm_leaves_the_run_unproved(self):
        # The enumerator misses a frame of family 3, profile 51: framecount plans one
        # frame less and spindle writes one frame less, so every chunk, receipt and
        # interval agrees with the plan; only the independent census knows better.
        self.assertEqual(self.p.frames(3, "51"), 10)
        rc, out, err = self.run_one(3, "51", {"FAKE_UNDERCOUNT": "3,51"})
        self.assertEqual(rc, 1)
        s, e = self.entry(3, "51")
        self.assertFalse(s["complete"])
        self.assertEqual((e["frames"], e["planned_frames"], e["receipts"], e["proved"]), (9, 9, 3, False))
        self.assertEqual(e["problems"], ["the census counts 10 frames of profile 51, framecount 9"])
        self.assertEqual(
            s["census"],
            {
                "agrees": False,
                "families": 16,
                "disagreements": [{"family": 3, "profile": 51, "framecount": 9, "census": 10}],
            },
        )
        self.assertIn("census: DISAGREES with framecount: family 3 profile 51: census 10, framecount 9", out)
        self.assertIn("NOT COMPLETE", out)

    def test_the_census_confirms_an_honest_count(self):
        rc, out, err = self.run_one(3, "51")
        self.assertEqual(rc, 0, err)
        s, e = self.entry(3, "51")
        self.assertEqual(s["census"], {"agrees": True, "families": 16, "disagreements": []})
        self.assertIn("census: an independent count", out)

    def first(self, family, profile):
        return sum(self.p.frames(f, profile) for f in range(family))

    def test_wrong_digest_is_never_acknowledged(self):
        for fault in ("bad_digest=1", "corrupt_after_announce=1"):
            with self.subTest(fault=fault):
                if os.path.exists(self.acks):
                    os.unlink(self.acks)
                rc, out, err = self.run_one(3, "51", {"FAKE_SPINDLE": fault})
                self.assertEqual(rc, 1)
                acks = self.acks_sent()
                # Chunk 0 acknowledged; chunk 1 got end of input, not an answer.
                self.assertEqual(len(acks), 2)
                self.assertEqual(acks[0][1], repr("CONTINUE %s\n" % acks[0][0]))
                self.assertEqual(acks[1][1], repr(""))
                s, e = self.entry(3, "51")
                self.assertFalse(s["complete"])
                self.assertFalse(e["proved"])
                self.assertRegex(
                    " ".join(e["problems"]),
                    "has digest [0-9a-f]{64}, announced [0-9a-f]{64}; " "not acknowledged",
                )
                self.assertIn("Missing or incorrect CONTINUE acknowledgment", " ".join(e["problems"]))
                self.assertIn("family 3 profile 51", " ".join(s["incomplete"]))

    def test_dying_spindle_keeps_completed_outputs(self):
        rc, out, err = self.run_one(3, "51", {"FAKE_SPINDLE": "die_after=2"})
        self.assertEqual(rc, 1)
        s, e = self.entry(3, "51")
        self.assertFalse(e["proved"])
        self.assertEqual((e["chunks"], e["receipts"]), (2, 2))
        self.assertIn(
            "spindle failed (exit 1): FRAME_GENERATION_FAILED_OR_INCOMPLETE: " "Incomplete family generation",
            e["problems"],
        )
        a = self.attempt(3, "51")
        self.assertEqual(len(os.listdir(os.path.join(a, "chunks"))), 2)
        self.assertEqual(
            len([n for n in os.listdir(os.path.join(a, "receipts")) if n.endswith(".receipt.json")]), 2
        )
        with open(os.path.join(a, "result.json")) as f:
            self.assertFalse(json.load(f)["proved"])
        self.assertIn("INCOMPLETE", err)

    def test_protocol_faults(self):
        cases = [
            ({"FAKE_SPINDLE": "skip=1"}, "chunk line starts at frame"),
            (
                {"FAKE_ASSAYER": "fail_at=%d" % (self.first(3, "51") + 3)},
                "assayer failed on family03_%012d.chunk \\(exit 1\\): V2_CHUNK_CANONICALITY_FAILED: "
                "Noncanonical expanded frame" % (self.first(3, "51") + 3),
            ),
        ]
        for env, message in cases:
            with self.subTest(env=env):
                rc, out, err = self.run_one(3, "51", env)
                self.assertEqual(rc, 1)
                s, e = self.entry(3, "51")
                self.assertFalse(e["proved"])
                self.assertRegex(" ".join(e["problems"]), message)

    def test_reordered_chunks_pass_alone_and_fail_together(self):
        rc, out, err = self.run_one(3, "51", {"FAKE_SPINDLE": "reorder"})
        self.assertEqual(rc, 1)
        s, e = self.entry(3, "51")
        self.assertEqual(e["receipts"], 4)
        self.assertEqual(
            e["problems"],
            [
                "chunk at frame %d does not continue the order of the chunk "
                "before it" % (self.first(3, "51") + 3)
            ],
        )

    def test_missing_or_changed_programs(self):
        os.unlink(os.path.join(self.p.bin, "assayer"))
        os.unlink(os.path.join(self.p.root, "pentagon", "samples.txt"))
        rc, out, err = self.run_one(3, "51")
        self.assertEqual(rc, 1)
        s, e = self.entry(3, "51")
        self.assertRegex(" ".join(e["problems"]), "assayer missing or not executable")
        self.assertEqual(e["chunks"], 4)
        self.assertEqual(
            s["samples"], {"proved": False, "error": "sample input missing: pentagon/samples.txt"}
        )
        self.assertIn("incomplete: samples: sample input missing: pentagon/samples.txt", out)

    def test_outside_the_repository_root_nothing_starts(self):
        empty = os.path.join(self.p.tmp, "elsewhere")
        os.mkdir(empty)
        rc, out, err = kit.run(kit.pipeline_command(empty, self.p.bin, self.p.out, "--progress", "plain"))
        self.assertEqual(rc, 2)
        self.assertEqual(
            err,
            "pipeline not started: %s is not the repository root (no hexagon/metadata.txt); the programs "
            "run there (give the checkout with --root)\n" % empty,
        )
        self.assertFalse(os.path.exists(self.p.out))

    def test_a_pipeline_stopped_before_generation_says_why(self):
        os.unlink(os.path.join(self.p.bin, "framecount"))
        rc, out, err = self.run_one(3, "51")
        self.assertEqual(rc, 1)
        message = "pipeline stopped before generation: Counting tool missing or not executable: %s" % (
            os.path.join(self.p.bin, "framecount")
        )
        self.assertEqual(err.splitlines()[-1], message)
        self.assertEqual(
            self.p.summary(),
            {
                "complete": False,
                "runs": [],
                "samples": None,
                "incomplete": [message],
                "families": [3],
                "profiles": [51],
            },
        )

    def test_changed_coordinates_fail_the_receipt_check(self):
        # A receipt that hashed another coordinate file than the manifest's is refused.
        from pipeline import manifest, runs, scheduler
        import concurrent.futures
        from pipeline.plan import make_plan

        pl = make_plan(self.p.root, self.p.bin, self.p.out)
        m = manifest.build_manifest(self.p.root, self.p.bin, self.p.out)
        self.p.write("hexagon/coordinates.txt", "changed\n")
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            ctx = runs.Context(
                self.p.root,
                self.p.bin,
                self.p.out,
                m,
                pl["metadata_sha256"],
                chunk_frames=3,
                slots=scheduler.Slots(2),
                audit_pool=pool,
            )
            run = [r for r in pl["runs"] if (r["family"], r["profile"]) == (3, "51")][0]
            rec = runs.execute(ctx, run)
            self.assertFalse(rec["proved"])
            self.assertIn("coordinate digest differs from the manifest", " ".join(rec["problems"]))
            self.p.write("hexagon/metadata.txt", "{}")
            rec = runs.execute(ctx, run)
            self.assertEqual(rec["problems"], ["hexagon/metadata.txt changed since planning"])


if __name__ == "__main__":
    unittest.main()
