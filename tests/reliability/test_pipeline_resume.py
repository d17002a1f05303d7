"""The pipeline with the real programs: spindle killed in the middle of a chunk stops
its run; running the same command again redoes that run in a fresh attempt
directory, leaves every file of the killed attempt as it was, and ends with the same
chunks and receipts as an uninterrupted run."""

import json
import os
import shutil
import signal
import sys
import time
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


def pipeline(out, wait=True):
    proc = kit.start(kit.pipeline_command(ROOT, BIN, out, *ARGS), cwd=ROOT)
    return kit.finish(proc) if wait else proc


def children(pid, name):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        if ppid == pid and comm == name:
            found.append(int(entry))
    return found


def receipts(attempt):
    result = {}
    directory = os.path.join(attempt, "receipts")
    for name in sorted(os.listdir(directory)):
        if name.endswith(".receipt.json"):
            with open(os.path.join(directory, name), "rb") as f:
                r = json.loads(f.read().decode("utf-8"))
            result[name] = {k: v for k, v in r.items() if k not in VOLATILE}
    return result


class KilledAndResumed(unittest.TestCase):
    def setUp(self):
        self.tmp = kit.temp_dir("rq47_resume_")
        self.addCleanup(kit.remove_tree, self.tmp)

    def test_resume_ends_with_the_receipts_of_an_uninterrupted_run(self):
        reference = os.path.join(self.tmp, "reference")
        rc, _, err = pipeline(reference)
        self.assertEqual(rc, 0, err)
        expected = receipts(os.path.join(reference, RUN, "attempt-1"))
        self.assertGreaterEqual(len(expected), 3)

        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        # The plan is a cache keyed by the metadata digest; reusing it saves the counting.
        shutil.copytree(os.path.join(reference, "plan"), os.path.join(out, "plan"))
        proc = pipeline(out, wait=False)
        chunks = os.path.join(out, RUN, "attempt-1", "chunks")
        killed = False
        deadline = time.monotonic() + 600
        while not killed and proc.poll() is None and time.monotonic() < deadline:
            names = os.listdir(chunks) if os.path.isdir(chunks) else []
            open_chunks = [
                n for n in names if n.endswith(".incomplete") and os.path.getsize(os.path.join(chunks, n)) > 0
            ]
            if open_chunks and len(names) >= 2:
                for pid in children(proc.pid, "spindle"):
                    os.kill(pid, signal.SIGKILL)
                    killed = True
            time.sleep(0.002)
        rc, _, err = kit.finish(proc)
        self.assertTrue(killed, "spindle was never seen in the middle of a chunk")
        self.assertEqual(rc, 1, err)
        names = sorted(os.listdir(chunks))
        self.assertEqual(len([n for n in names if n.endswith(".incomplete")]), 1, names)
        before = kit.snapshot(os.path.join(out, RUN, "attempt-1"))

        rc, _, err = pipeline(out)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(os.path.join(out, RUN))), ["attempt-1", "attempt-2"])
        self.assertEqual(kit.snapshot(os.path.join(out, RUN, "attempt-1")), before)
        self.assertEqual(receipts(os.path.join(out, RUN, "attempt-2")), expected)
        self.assertEqual(
            kit.snapshot(os.path.join(out, RUN, "attempt-2", "chunks")),
            kit.snapshot(os.path.join(reference, RUN, "attempt-1", "chunks")),
        )
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        self.assertTrue(summary["complete"], summary)


if __name__ == "__main__":
    unittest.main()
