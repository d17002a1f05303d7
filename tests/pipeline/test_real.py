"""verify and show with the real programs, on a run the real pipeline made: verify
and verify --reaudit pass and write nothing, a re-audit finds a receipt edited where
only assayer could tell, and show decodes a real chunk into the frames its receipt
audited."""

import json
import os
import sys
import unittest

import fixture  # noqa: F401  (puts the kit and the repository on the path)
import kit

BIN = os.environ.get("RQ47_BIN_DIR", os.path.join(kit.REPO, "build", "release", "bin"))
ARGS = ("--families", "14", "--profiles", "3111", "--chunk-frames", "5000", "--workers", "2")
RUN = os.path.join("runs", "F14_P3111", "attempt-1")
TMP = None
OUT = None


def setUpModule():
    global TMP, OUT
    if not os.path.isfile(os.path.join(BIN, "assayer")):
        raise unittest.SkipTest("no release programs in %s" % BIN)
    TMP = kit.temp_dir("pipeline-real-")
    OUT = os.path.join(TMP, "out")
    rc, _, err = kit.run(kit.pipeline_command(kit.REPO, BIN, OUT, "--progress", "plain", *ARGS))
    assert rc == 0, err


def tearDownModule():
    kit.remove_tree(TMP)


def verify(out, *extra):
    return kit.run([sys.executable, "-m", "pipeline", "verify", out, "--bin", BIN, *extra])


def receipts(attempt):
    found = {}
    directory = os.path.join(attempt, "receipts")
    for name in sorted(os.listdir(directory)):
        if name.endswith(".receipt.json"):
            with open(os.path.join(directory, name)) as f:
                found[name[: -len(".receipt.json")]] = json.load(f)
    return found


class RealVerify(unittest.TestCase):
    def test_intact_directory_verifies_and_is_not_touched(self):
        before = kit.tree_state(OUT)
        chunks = len(receipts(os.path.join(OUT, RUN)))
        self.assertGreaterEqual(chunks, 3)
        rc, out, err = verify(OUT)
        self.assertEqual(rc, 0, out + err)
        self.assertRegex(out.splitlines()[-1], r"^VERIFIED: 1 run, %d chunks, \d+ frames " % chunks)
        rc, out, err = verify(OUT, "--reaudit", "--jobs", "2")
        self.assertEqual(rc, 0, out + err)
        digest = kit.results_digest(OUT, [14], ["3111"])
        self.assertEqual(
            out.splitlines()[:-1],
            ["results SHA-256 of the selection in summary.json (1 run): " + digest],
            "the same assayer: no note, no problem",
        )
        self.assertTrue(
            out.splitlines()[-1].endswith(
                "re-audited: %d chunks by assayer, samples again by sifter" % chunks
            )
        )
        self.assertEqual(kit.tree_state(OUT), before)

    def test_a_reaudit_finds_an_edited_receipt(self):
        copy = os.path.join(TMP, "edited")
        self.addCleanup(kit.remove_tree, copy)
        self.assertEqual(kit.run(["cp", "-a", OUT, copy])[0], 0)
        name = sorted(receipts(os.path.join(copy, RUN)))[1]
        path = os.path.join(copy, RUN, "receipts", name + ".receipt.json")
        with open(path) as f:
            text = f.read()
        receipt = json.loads(text)
        old = '"checked_cycle_orbit_images":%d' % receipt["checked_cycle_orbit_images"]
        os.chmod(path, 0o644)
        with open(path, "w") as f:
            f.write(
                text.replace(
                    old, '"checked_cycle_orbit_images":%d' % (receipt["checked_cycle_orbit_images"] + 1)
                )
            )
        self.assertEqual(verify(copy)[0], 0, "nothing but assayer itself can tell")
        rc, out, _ = verify(copy, "--reaudit")
        self.assertEqual(rc, 1)
        self.assertEqual(
            out.splitlines(),
            [
                "note: summary.json, report.txt and report.svg were not compared with the evidence, "
                "which does not verify",
                "%s: assayer now gives another checked_cycle_orbit_images"
                % os.path.join(RUN, "receipts", name + ".receipt.json"),
                "NOT VERIFIED: 1 problem",
            ],
        )


class RealShow(unittest.TestCase):
    def test_a_real_chunk_holds_the_frames_its_receipt_audited(self):
        attempt = os.path.join(OUT, RUN)
        with open(os.path.join(attempt, "result.json")) as f:
            plan = json.load(f)["plan"]
        for name, receipt in receipts(attempt).items():
            with self.subTest(chunk=name):
                path = os.path.join(attempt, "chunks", name)
                rc, out, err = kit.run([sys.executable, "-m", "pipeline", "show", "--json", path])
                self.assertEqual((rc, err), (0, ""))
                header, *frames = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(
                    {k: header[k] for k in ("profile", "family", "first", "end")},
                    {k: receipt[k] for k in ("profile", "family", "first", "end")},
                )
                self.assertEqual(
                    [header[k] for k in ("profile_frames", "family_first", "family_frames", "family_keys")],
                    [plan[k] for k in ("profile_frames", "family_first", "family_frames", "family_keys")],
                )
                self.assertEqual(len(frames), receipt["frames"])
                self.assertEqual(
                    [f["frame_id"] for f in frames], list(range(receipt["first"], receipt["end"]))
                )
                self.assertEqual(
                    (frames[0]["type_ordinal"], frames[-1]["type_ordinal"]),
                    (receipt["first_original_type_ordinal"], receipt["last_original_type_ordinal"]),
                )
                packed = lambda f: sum(p << (15 * (5 - i)) for i, p in enumerate(f["patterns"]))
                self.assertEqual(str(packed(frames[0])), receipt["first_order_tag"][1])
                self.assertEqual(str(packed(frames[-1])), receipt["last_order_tag"][1])
                rc, text, _ = kit.run([sys.executable, "-m", "pipeline", "show", path])
                self.assertEqual(rc, 0)
                first = text.splitlines()[0].split()
                self.assertEqual(first[0], str(receipt["first"]))
                self.assertEqual([int(b, 2) for b in first[2:8]], frames[0]["patterns"])
                self.assertEqual(len(text.splitlines()), receipt["frames"])


if __name__ == "__main__":
    unittest.main()
