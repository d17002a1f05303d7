"""The Snakemake workflow on a real single-node Slurm cluster, in the two cluster
modes pipeline/README.md documents, run exactly as documented:

  - Snakemake's SLURM executor (--profile pipeline/profiles/slurm): the output is
    complete and its chunks equal, byte for byte, those of the built-in runner;
  - sbatch (--profile pipeline/profiles/cluster), with one generate job cancelled by
    scancel while it runs: the workflow reports it as failed, and the same command
    again completes it in a fresh attempt and keeps everything completed before.

In both, every job must have run as its own Slurm batch job: its Slurm log (named by
its job id) holds that job's output, and slurmd launched exactly those jobs.

Snakemake starts in the repository root with the paths the README gives, as a user
starts it (paths relative to that directory are where Snakemake 7.21 trips). What it
writes there (its log in .snakemake/log, the SLURM executor's job logs in
.snakemake/slurm_logs) is removed afterwards."""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from slurm_cluster import SingleNodeSlurm, die_with_parent

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("RQ47_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("RQ47_BIN_DIR") or os.path.join(ROOT, "build", "release", "bin")
HOLD_LIBRARY = os.environ.get("RQ47_HOLD_LIBRARY", "")

FAMILIES, PROFILES = "14,15", "51,411,3111"
RUNS = sorted((f, p) for f in (14, 15) for p in ("51", "411", "3111"))
# The run whose generate job is cancelled: two chunks at the default chunk size.
HELD = (15, "3111")
# Every job of the workflow on this scope (rule, wildcards), as Snakemake prints them.
ALL_JOBS = sorted(
    [("count", "family=14"), ("count", "family=15"), ("plan", ""), ("samples", "")]
    + [("generate", "family=%d, profile=%s" % r) for r in RUNS]
    + [("crosscheck", ""), ("report", "")]
)
# Files a run replaces on purpose (the report) or that Snakemake rewrites (its logs).
REWRITTEN = ("summary.json", "report.txt", "report.svg", os.path.join("sm", "logs"), ".snakemake")
# Generous bound for one workflow run; a hung run fails the test instead of ctest's timeout.
RUN_SECONDS = 600

SNAKEMAKE_DIR = os.path.join(ROOT, ".snakemake")

CLUSTER = None
WORK = None


def tree(top):
    """TOP and every file and directory below it; empty when TOP does not exist."""
    found = {top} if os.path.isdir(top) else set()
    for d, subdirs, names in os.walk(top):
        found.update(os.path.join(d, n) for n in subdirs + names)
    return found


def digests(top, skip=()):
    """Relative path -> SHA-256 of every file below TOP, except those under SKIP."""
    found = {}
    for d, subdirs, names in os.walk(top):
        subdirs.sort()
        for n in names:
            path = os.path.join(d, n)
            rel = os.path.relpath(path, top)
            if any(rel == s or rel.startswith(s + os.sep) for s in skip):
                continue
            with open(path, "rb") as f:
                found[rel] = hashlib.sha256(f.read()).hexdigest()
    return found


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def summary(out):
    with open(os.path.join(out, "summary.json")) as f:
        return json.load(f)


def runs_of(out):
    # summary.json gives families and profiles as integers; the runs here are named
    # as on the command line and in the output directory.
    return {(r["family"], str(r["profile"])): r for r in summary(out)["runs"]}


def attempts(out, run):
    return sorted(os.listdir(os.path.join(out, "runs", "F%02d_P%s" % run)))


def job_of(slurm_log):
    """(rule, wildcards) of the Snakemake job a Slurm log shows."""
    text = read(slurm_log)
    rule = re.search(r"^\s*(?:local)?rule (\w+):$", text, re.M)
    wildcards = re.search(r"^\s*wildcards: (.*)$", text, re.M)
    return (rule.group(1) if rule else None, wildcards.group(1) if wildcards else "")


class WorkflowOnSlurm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The built-in runner on the same scope; the workflows must match its chunks.
        cls.reference = os.path.join(WORK, "reference")
        proc = subprocess.run(
            [sys.executable, "-m", "pipeline", "--root", ROOT, "--bin", BIN, "--out", cls.reference]
            + ["--families", FAMILIES, "--profiles", PROFILES, "--progress", "plain"],
            cwd=ROOT,
            env=dict(os.environ, PYTHONPATH=ROOT),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        if proc.returncode != 0:
            raise AssertionError("reference run failed:\n" + proc.stdout.decode(errors="replace")[-3000:])
        cls.reference_runs = runs_of(cls.reference)
        cls.snakemake_files = tree(SNAKEMAKE_DIR)
        cls.slurm_logs = set()

    @classmethod
    def tearDownClass(cls):
        # What the runs added to .snakemake in the repository root; a Slurm log named
        # by a job id of this cluster may have replaced an older one of the same name.
        added = tree(SNAKEMAKE_DIR) - cls.snakemake_files
        for path in sorted(added | cls.slurm_logs, reverse=True):
            if os.path.isdir(path) and not os.path.islink(path):
                if path in added and not os.listdir(path):
                    os.rmdir(path)
            elif os.path.lexists(path):
                os.remove(path)

    # ------------------------------------------------------------------------------
    # Running the workflow as the README shows it.

    def prepare(self, name):
        out = os.path.join(WORK, name, "out")
        # Planning counts all sixteen families (framecount and census); the costly ones come from the plan
        # cache (keyed by the metadata digest) as a rerun would find them, while the
        # two selected families are counted by Slurm jobs.
        for plan_dir in os.listdir(os.path.join(self.reference, "plan")):
            src = os.path.join(self.reference, "plan", plan_dir)
            dst = os.path.join(out, "plan", plan_dir)
            os.makedirs(dst)
            for f in range(14):
                for record in ("family-%02d.json", "census-%02d.json"):
                    shutil.copy2(os.path.join(src, record % f), dst)
        return out

    def snakemake(self, profile, out, log, env=None):
        command = [
            "snakemake",
            "-s",
            "pipeline/Snakefile",
            "--profile",
            "pipeline/profiles/" + profile,
            "--config",
            "out=" + out,
            "families=" + FAMILIES,
            "profiles=" + PROFILES,
        ]
        if os.path.realpath(BIN) != os.path.realpath(os.path.join(ROOT, "build", "release", "bin")):
            command.append("bin=" + BIN)
        with open(log, "wb") as f:
            return subprocess.Popen(
                command,
                cwd=ROOT,
                env=CLUSTER.env(env),
                stdin=subprocess.DEVNULL,
                stdout=f,
                stderr=subprocess.STDOUT,
                preexec_fn=die_with_parent,
            )

    def finish(self, proc, log):
        try:
            proc.wait(RUN_SECONDS)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGINT)
            proc.wait(60)
            self.fail("the workflow did not end within %d s:\n%s" % (RUN_SECONDS, read(log)[-4000:]))
        return proc.returncode, read(log)

    # ------------------------------------------------------------------------------
    # What every mode must show.

    def check_complete(self, out):
        # The output verifies from its evidence alone, as any user would check it.
        proc = subprocess.run(
            [
                sys.executable,
                "-m",
                "pipeline",
                "verify",
                out,
                "--root",
                ROOT,
                "--bin",
                BIN,
                "--progress",
                "plain",
            ],
            cwd=ROOT,
            env=dict(os.environ, PYTHONPATH=ROOT),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        text = proc.stdout.decode(errors="replace")
        self.assertEqual(proc.returncode, 0, text[-3000:])
        self.assertTrue(text.splitlines()[-1].startswith("VERIFIED: "), text[-3000:])
        s = summary(out)
        self.assertTrue(s["complete"], s["incomplete"])
        runs = runs_of(out)
        self.assertEqual(sorted(runs), RUNS)
        for run, entry in runs.items():
            self.assertTrue(entry["proved"], entry)
            ref = self.reference_runs[run]
            self.assertEqual(entry["frames"], ref["frames"], run)
            self.assertEqual(
                digests(os.path.join(out, entry["attempt"], "chunks")),
                digests(os.path.join(self.reference, ref["attempt"], "chunks")),
                "chunks of %s differ from the built-in runner's" % (run,),
            )
        self.assertEqual(s["totals"], summary(self.reference)["totals"])

    def check_under_slurm(self, submitted, launched_before, expected):
        """SUBMITTED maps each Slurm job id Snakemake reported to its Slurm log."""
        launched = CLUSTER.launched_batch_jobs()[len(launched_before) :]
        self.assertEqual(sorted(launched, key=int), sorted(submitted, key=int), "slurmd's batch jobs")
        jobs = []
        for jobid, log in submitted.items():
            self.assertTrue(os.path.isfile(log), "no Slurm log for job %s: %s" % (jobid, log))
            self.assertIn(jobid, os.path.basename(log))
            rule, wildcards = job_of(log)
            jobs.append((rule, wildcards))
            # A generate job runs spindle beside the audits of its chunks: two CPUs.
            cpus = re.search(r"\bNumCPUs=(\d+)", CLUSTER.client("scontrol", "show", "job", "-o", jobid))
            self.assertEqual(int(cpus.group(1)), 2 if rule == "generate" else 1, (jobid, rule))
        self.assertEqual(sorted(jobs), sorted(expected))
        return len(submitted)

    # ------------------------------------------------------------------------------

    def test_slurm_executor(self):
        out = self.prepare("slurm")
        log = os.path.join(WORK, "slurm", "snakemake.log")
        launched = CLUSTER.launched_batch_jobs()
        started = time.monotonic()
        rc, text = self.finish(self.snakemake("slurm", out, log), log)
        seconds = time.monotonic() - started
        self.assertEqual(rc, 0, text[-4000:])
        self.check_complete(out)
        # "Job 7 has been submitted with SLURM jobid 12 (log: .snakemake/slurm_logs/...)"
        submitted = {
            jobid: os.path.join(ROOT, path)
            for jobid, path in re.findall(r"submitted with SLURM jobid (\d+) \(log: (\S+)\)", text)
        }
        self.slurm_logs.update(submitted.values())
        n = self.check_under_slurm(submitted, launched, ALL_JOBS)
        print("slurm executor: %d jobs under Slurm, %.1f s" % (n, seconds))

    def test_sbatch_with_a_cancelled_job(self):
        self.assertTrue(os.path.isfile(HOLD_LIBRARY), "RQ47_HOLD_LIBRARY names no library: %r" % HOLD_LIBRARY)
        out = self.prepare("sbatch")
        ref_chunks = sorted(
            digests(os.path.join(self.reference, self.reference_runs[HELD]["attempt"], "chunks"))
        )
        self.assertGreaterEqual(len(ref_chunks), 2, "the held run needs a chunk before the held one")
        held_attempt = os.path.join(out, "runs", "F%02d_P%s" % HELD, "attempt-1")
        # The generate job of HELD holds once its last chunk is complete, the ones
        # before it acknowledged (see hold_chunk.cpp).
        gate = os.path.join(WORK, "sbatch", "gate")
        note = os.path.join(WORK, "sbatch", "held")
        os.mkfifo(gate)
        gate_fds = [os.open(gate, os.O_RDWR)]

        def close_gate():
            while gate_fds:
                os.close(gate_fds.pop())

        self.addCleanup(close_gate)
        env = {
            "LD_PRELOAD": HOLD_LIBRARY,
            "RQ47_HOLD_CHUNK": os.path.join(held_attempt, "chunks", ref_chunks[-1]),
            "RQ47_HOLD_NOTE": note,
            "RQ47_HOLD_GATE": gate,
        }
        log = os.path.join(WORK, "sbatch", "snakemake-1.log")
        launched = CLUSTER.launched_batch_jobs()
        started = time.monotonic()
        proc = self.snakemake("cluster", out, log, env)
        deadline = time.monotonic() + RUN_SECONDS
        while not os.path.exists(note):
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                self.fail("the generate job never reached its hold:\n" + read(log)[-4000:])
            time.sleep(0.05)
        jobid = read(note).strip()
        job = CLUSTER.client("scontrol", "show", "job", "-o", jobid)
        self.assertIn("JobState=RUNNING", job)
        self.assertIn("JobName=rq47-generate", job)
        CLUSTER.client("scancel", jobid)
        rc, text = self.finish(proc, log)
        # No hold from here on: a job that reached it again would fail at once.
        close_gate()
        first_seconds = time.monotonic() - started

        # Reported as failed, and only that run.
        self.assertNotEqual(rc, 0, text[-4000:])
        reported = r"Error executing rule generate on cluster \(jobid: \d+, external: %s," % jobid
        self.assertTrue(re.search(reported, text), text[-4000:])
        self.assertEqual(CLUSTER.job_state(jobid), "CANCELLED")
        s = summary(out)
        self.assertFalse(s["complete"])
        self.assertEqual(sorted(k for k, e in runs_of(out).items() if not e["proved"]), [HELD])
        # The held attempt keeps its complete chunks, equal to the reference's.
        self.assertEqual(
            digests(os.path.join(held_attempt, "chunks")),
            digests(os.path.join(self.reference, self.reference_runs[HELD]["attempt"], "chunks")),
        )
        first = self.sbatch_logs(out, text)
        expected = [j for j in ALL_JOBS if j[0] not in ("crosscheck", "report")]
        n_first = self.check_under_slurm(first, launched, expected)
        kept = digests(out, REWRITTEN)

        # The same command again: a fresh attempt for the cancelled run, nothing else redone.
        log = os.path.join(WORK, "sbatch", "snakemake-2.log")
        launched = CLUSTER.launched_batch_jobs()
        started = time.monotonic()
        rc, text = self.finish(self.snakemake("cluster", out, log, env), log)
        second_seconds = time.monotonic() - started
        self.assertEqual(rc, 0, text[-4000:])
        self.check_complete(out)
        after = digests(out, REWRITTEN)
        self.assertEqual({k: after.get(k) for k in kept}, kept, "a file completed before was changed")
        self.assertEqual(runs_of(out)[HELD]["attempt"], os.path.join("runs", "F%02d_P%s" % HELD, "attempt-2"))
        for run in RUNS:
            self.assertEqual(attempts(out, run), ["attempt-1", "attempt-2"] if run == HELD else ["attempt-1"])
        second = self.sbatch_logs(out, text)
        n_second = self.check_under_slurm(
            second,
            launched,
            [("generate", "family=%d, profile=%s" % HELD), ("crosscheck", ""), ("report", "")],
        )
        print(
            "sbatch: %d jobs under Slurm, one cancelled, %.1f s; the same command again: %d jobs, %.1f s"
            % (n_first, first_seconds, n_second, second_seconds)
        )

    def sbatch_logs(self, out, text):
        """Slurm job id -> Slurm log of every job the sbatch profile submitted
        ("Submitted job 7 with external jobid '12'."); the profile names the logs."""
        logs = os.path.join(out, "sm", "logs", "slurm")
        names = os.listdir(logs) if os.path.isdir(logs) else []
        found = {}
        for jobid in re.findall(r"^Submitted job \d+ with external jobid '(\d+)'", text, re.M):
            matching = [n for n in names if n.endswith("-%s.log" % jobid)]
            found[jobid] = os.path.join(logs, matching[0] if len(matching) == 1 else "(none)-%s.log" % jobid)
        return found


def interrupted(signum, frame):
    # ctest's timeout and kill end here; unittest lets KeyboardInterrupt through, and
    # the cluster's exit then stops every daemon and job.
    raise KeyboardInterrupt


def main():
    global CLUSTER, WORK
    signal.signal(signal.SIGTERM, interrupted)
    WORK = tempfile.mkdtemp(prefix="rq47_slurm_")
    try:
        with SingleNodeSlurm(os.path.join(WORK, "daemons")) as CLUSTER:
            program = unittest.main(exit=False, verbosity=2)
        if CLUSTER.strays:
            print("ended after the cluster stopped: %s" % "; ".join(CLUSTER.strays))
        return 0 if program.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
