"""Who may write an output directory: a selection of nothing touches nothing, one
controller at a time, workflow jobs never beside a controller, and two jobs of one
run do it once. Every wait here is for a state the test can see (a FIFO opened, a
lock waited for), never for a guessed time."""

import glob
import json
import os
import signal
import socket
import sys
import threading
import time
import unittest

from fixture import FakeProject
import kit

from pipeline import lock
from pipeline.plan import make_plan

# Only against a hang: every wait below ends as soon as what it waits for happens.
DEADLINE = 300


def waiters(path):
    """Processes blocked in flock on PATH, from the kernel's lock table."""
    st = os.stat(path)
    device = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    with open("/proc/locks") as f:
        return [line for line in f if "->" in line.split()[:2] and device in line.split()]


def kill_tree(proc):
    """After a failure: ends a controller still running, and the programs it started."""
    if proc.poll() is not None:
        return
    children = []
    for task in glob.glob("/proc/%d/task/*/children" % proc.pid):
        try:
            with open(task) as f:
                children += [int(pid) for pid in f.read().split()]
        except OSError:
            pass
    for pid in children:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    proc.kill()
    proc.communicate()


def in_thread(function, *args):
    """Runs FUNCTION in a thread and returns a join that fails the test on a hang."""
    t = threading.Thread(target=function, args=args, daemon=True)
    t.start()

    def join():
        t.join(DEADLINE)
        assert not t.is_alive(), "%s did not return" % function.__name__

    return join


class EmptySelection(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)

    def test_a_selection_of_nothing_is_a_usage_error_and_touches_nothing(self):
        cases = [
            (("--families", "3-1"), "the range 3-1 selects no family"),
            (("--families", ","), "unknown family ''"),
            (("--families", ""), "unknown family ''"),
            (("--profiles", ","), "unknown profile ''"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.p.run(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn(message, err)
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(self.p.out))
        rc, _, err = self.p.run("--families", "3", "--profiles", "51")
        self.assertEqual(rc, 0, err)
        before = kit.tree_state(self.p.out)
        for args, message in cases:
            with self.subTest(args=args, out="existing"):
                self.assertEqual(self.p.run(*args)[0], 2)
                self.assertEqual(kit.tree_state(self.p.out), before)
        rc, _, err = kit.run(
            [sys.executable, "-m", "pipeline", "crosscheck", "--out", self.p.out, "--families", "3-1"]
            + ["--marker", os.path.join(self.p.tmp, "m")]
        )
        self.assertEqual(rc, 2)
        self.assertIn("the range 3-1 selects no family", err)


class Controllers(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)
        self.args = ("--families", "3", "--profiles", "51", "--chunk-frames", "3")

    def test_a_second_controller_exits_at_once_naming_the_holder(self):
        os.makedirs(self.p.out)
        with lock.Controller(self.p.out, ["./run", "--all"]) as held:
            with open(held.path) as f:
                info = json.load(f)
            before = kit.tree_state(self.p.out)
            rc, out, err = self.p.run(*self.args)
            self.assertEqual(rc, 1)
            self.assertEqual(
                err,
                "pipeline not started: %s is in use by controller pid %d on %s, started %s: ./run --all\n"
                % (self.p.out, os.getpid(), socket.gethostname(), info["started"]),
            )
            self.assertEqual(kit.tree_state(self.p.out), before)
        self.assertEqual(os.path.getsize(held.path), 0, "a released lock names no holder")
        rc, _, err = self.p.run(*self.args)
        self.assertEqual(rc, 0, err)

    def test_jobs_and_a_controller_exclude_each_other(self):
        os.makedirs(self.p.out)
        with lock.Shared(self.p.out):
            rc, _, err = self.p.run(*self.args)
        self.assertEqual(
            (rc, err),
            (
                1,
                "pipeline not started: %s is in use by workflow jobs (pids %d)\n" % (self.p.out, os.getpid()),
            ),
        )
        with lock.Controller(self.p.out, ["./run"]):
            rc, _, err = self.job("plan")
        self.assertEqual(rc, 1)
        self.assertRegex(
            err, "^pipeline plan failed: %s is in use by controller pid %d on " % (self.p.out, os.getpid())
        )

    def job(self, name, *args):
        return kit.run(
            [
                sys.executable,
                "-m",
                "pipeline",
                name,
                "--root",
                self.p.root,
                "--bin",
                self.p.bin,
                "--out",
                self.p.out,
            ]
            + list(args)
        )

    def test_a_controller_held_inside_its_run(self):
        # The first controller stops where its fake spindle opens the FIFO hold/ready
        # and waits for hold/go; meanwhile a second one is turned away and verify
        # names the one at work.
        hold = os.path.join(self.p.tmp, "hold")
        os.mkdir(hold)
        for name in ("ready", "go"):
            os.mkfifo(os.path.join(hold, name))
        first = kit.start(
            kit.pipeline_command(self.p.root, self.p.bin, self.p.out, "--progress", "plain", *self.args),
            env={"FAKE_SPINDLE": "hold=" + hold, "FAKE_ONLY": "3,51"},
        )
        self.addCleanup(kill_tree, first)
        in_thread(lambda: open(os.path.join(hold, "ready")).close())()
        rc, out, err = kit.run(
            kit.pipeline_command(self.p.root, self.p.bin, self.p.out, "--progress", "plain", *self.args),
            timeout=DEADLINE,
        )
        self.assertEqual(rc, 1)
        self.assertRegex(err, r"^pipeline not started: .* is in use by controller pid %d on " % first.pid)
        self.assertIn(" -m pipeline --root %s " % self.p.root, err)
        rc, out, _ = kit.run([sys.executable, "-m", "pipeline", "verify", self.p.out], timeout=DEADLINE)
        self.assertIn("note: controller pid %d on %s" % (first.pid, socket.gethostname()), out)
        self.assertIn("is writing this directory", out)
        in_thread(lambda: open(os.path.join(hold, "go"), "w").close())()
        rc, out, err = kit.finish(first, DEADLINE)
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(os.path.join(self.p.out, "runs", "F03_P51")), ["attempt-1"])
        rc, out, _ = kit.run([sys.executable, "-m", "pipeline", "verify", self.p.out])
        self.assertNotIn("note:", out)

    def test_two_jobs_of_one_run_do_it_once(self):
        make_plan(self.p.root, self.p.bin, self.p.out)
        run_lock = lock.RunLock(self.p.out, "F03_P51")
        with run_lock:
            markers = [os.path.join(self.p.tmp, "m%d.json" % i) for i in (1, 2)]
            jobs = [
                kit.start(
                    [sys.executable, "-m", "pipeline", "generate", "--root", self.p.root, "--bin", self.p.bin]
                    + ["--out", self.p.out, "--family", "3", "--profile", "51", "--chunk-frames", "3"]
                    + ["--marker", m]
                )
                for m in markers
            ]
            path = lock.lock_path(self.p.out, "F03_P51")
            deadline = time.monotonic() + DEADLINE
            while len(waiters(path)) < 2:
                self.assertLess(time.monotonic(), deadline, "the jobs never waited for the run's lock")
                self.assertEqual([j.poll() for j in jobs], [None, None], "a job ended without the lock")
                time.sleep(0.05)
        results = [kit.finish(j, DEADLINE) for j in jobs]
        for rc, out, err in results:
            self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(os.path.join(self.p.out, "runs", "F03_P51")), ["attempt-1"])
        kept = []
        for m in markers:
            with open(m) as f:
                kept.append(json.load(f)["kept"])
        self.assertEqual(sorted(kept), [False, True])


if __name__ == "__main__":
    unittest.main()
