"""The pipeline with the real programs: spindle killed while it waits for the
acknowledgment of a chunk stops its run; running the same command again redoes that
run in a fresh attempt directory, leaves every file of the killed attempt as it was,
and ends with the same chunks and receipts as an uninterrupted run."""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import kit  # noqa: E402

ROOT = os.environ["RQ47_SOURCE_DIR"]
BIN = os.environ["RQ47_BIN_DIR"]
ARGS = (
    "--families",
    "14",
    "--profiles",
    "3111",
    "--chunk-frames",
    "5000",
    "--workers",
    "1",
    "--progress",
    "plain",
)
RUN = os.path.join("runs", "F14_P3111")
# Timing and the receipt's own run time are the only fields that may differ.
VOLATILE = {"seconds"}
# The chunk (counting from 0) whose acknowledgment never comes.
HELD = 1
# The pipeline's command line with one change to its controller: when spindle
# announces chunk HELD, the controller kills it instead of acknowledging. spindle
# announces a chunk after closing it under its final name and then only reads its
# acknowledgment, so when the kill lands the chunks 0..HELD are complete on disk,
# 0..HELD-1 are acknowledged, HELD is not, and chunk HELD+1 was never opened.
KILL_INSTEAD_OF_ACKNOWLEDGING = r"""
import sys
from pipeline import cli, runs

held = int(sys.argv[1])
acknowledge = runs.acknowledge
announced = []


def kill_instead(proc, digest):
    if len(announced) == held:
        proc.kill()
        proc.wait()
    announced.append(digest)
    acknowledge(proc, digest)


runs.acknowledge = kill_instead
sys.exit(cli.main(sys.argv[2:]))
"""


def pipeline(out, kill_at=None):
    python_args = (
        ("-m", "pipeline") if kill_at is None else ("-c", KILL_INSTEAD_OF_ACKNOWLEDGING, str(kill_at))
    )
    return kit.run(kit.pipeline_command(ROOT, BIN, out, *ARGS, python_args=python_args), cwd=ROOT)


def receipts(attempt):
    result = {}
    directory = os.path.join(attempt, "receipts")
    for name in sorted(os.listdir(directory)):
        if name.endswith(".receipt.json"):
            with open(os.path.join(directory, name), "rb") as f:
                r = json.loads(f.read().decode("utf-8"))
            result[name] = {k: v for k, v in r.items() if k not in VOLATILE}
    return result


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


class KilledAndResumed(unittest.TestCase):
    def setUp(self):
        self.tmp = kit.temp_dir("rq47_resume_")
        self.addCleanup(kit.remove_tree, self.tmp)

    def test_resume_ends_with_the_receipts_of_an_uninterrupted_run(self):
        reference = os.path.join(self.tmp, "reference")
        rc, _, err = pipeline(reference)
        self.assertEqual(rc, 0, err)
        expected = receipts(os.path.join(reference, RUN, "attempt-1"))
        self.assertGreaterEqual(len(expected), HELD + 2, "the run must go on after the held chunk")
        reference_chunks = kit.snapshot(os.path.join(reference, RUN, "attempt-1", "chunks"))

        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        # The plan is a cache keyed by the metadata digest; reusing it saves the counting.
        shutil.copytree(os.path.join(reference, "plan"), os.path.join(out, "plan"))
        rc, _, err = pipeline(out, kill_at=HELD)
        self.assertEqual(rc, 1, err)

        # Exactly the state at the kill: the chunks up to the held one, complete and
        # as an uninterrupted run writes them, no chunk opened after it, receipts for
        # the acknowledged chunks only, and a record that the run is not proved.
        killed = os.path.join(out, RUN, "attempt-1")
        chunks = kit.snapshot(os.path.join(killed, "chunks"))
        names = sorted(reference_chunks)[: HELD + 1]
        self.assertEqual(chunks, {n: reference_chunks[n] for n in names})
        self.assertEqual(
            receipts(killed), {n + ".receipt.json": expected[n + ".receipt.json"] for n in names[:HELD]}
        )
        with open(os.path.join(killed, "spindle.out")) as f:
            announced = [json.loads(line) for line in f]
        self.assertEqual([os.path.basename(c["chunk"]) for c in announced], names)
        result = read_json(os.path.join(killed, "result.json"))
        self.assertFalse(result["proved"])
        self.assertEqual([os.path.basename(c["chunk"]) for c in result["chunks"]], names[:HELD])
        self.assertRegex(" ".join(result["problems"]), "spindle exit -9|spindle failed \\(exit -9\\)")
        self.assertFalse(read_json(os.path.join(out, "summary.json"))["complete"])
        before = kit.snapshot(killed)

        rc, _, err = pipeline(out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(os.path.join(out, RUN))), ["attempt-1", "attempt-2"])
        self.assertEqual(kit.snapshot(killed), before)
        self.assertEqual(receipts(os.path.join(out, RUN, "attempt-2")), expected)
        self.assertEqual(kit.snapshot(os.path.join(out, RUN, "attempt-2", "chunks")), reference_chunks)
        summary = read_json(os.path.join(out, "summary.json"))
        self.assertTrue(summary["complete"], summary)
        (entry,) = summary["runs"]
        self.assertEqual((entry["attempt"], entry["kept"]), ("runs/F14_P3111/attempt-2", False))


if __name__ == "__main__":
    unittest.main()
