"""The Snakemake workflow on a real two-node Slurm cluster, in the two cluster modes
pipeline/README.md documents, run exactly as documented: Snakemake's SLURM executor
(--profile pipeline/profiles/slurm) and sbatch (--profile pipeline/profiles/cluster).

In each, one node is lost in the middle of a generate job: its slurmd and the
processes of the job running on it are killed (the job held at a known point, see
hold_chunk.cpp). Slurm declares the node DOWN and the job NODE_FAIL, and the same
single invocation of the workflow must still complete: the lost job runs again on
the other node, in a fresh attempt, and the lost attempt's files stay as they were.
The output must verify, with the chunks of the built-in runner byte for byte; the
summary names the lost attempt; the log ends with the verdict.

Every job must have run as its own Slurm batch job: its Slurm log (named by its job
id) holds that job's output, the slurmds together launched exactly those jobs, and
each node launched some of them.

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

from slurm_cluster import LocalSlurm, die_with_parent

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("RQ47_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BIN = os.environ.get("RQ47_BIN_DIR") or os.path.join(ROOT, "build", "release", "bin")
HOLD_LIBRARY = os.environ.get("RQ47_HOLD_LIBRARY", "")

FAMILIES, PROFILES = "14,15", "51,411,3111"
RUNS = sorted((f, p) for f in (14, 15) for p in ("51", "411", "3111"))
# The run whose generate job is lost with its node: two chunks at the default chunk
# size, so one is acknowledged before the hold.
HELD = (15, "3111")
# Every job of the workflow on this scope (rule, wildcards), as Snakemake prints them.
ALL_JOBS = sorted(
    [("count", "family=14"), ("count", "family=15"), ("plan", ""), ("samples", "")]
    + [("generate", "family=%d, profile=%s" % r) for r in RUNS]
    + [("crosscheck", ""), ("report", "")]
)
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


def read_json(path):
    with open(path) as f:
        return json.load(f)


def summary(out):
    return read_json(os.path.join(out, "summary.json"))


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
        # Planning counts all sixteen families (framecount and census); the costly ones
        # come from the plan cache (keyed by the metadata digest) as a rerun would find
        # them, while the two selected families are counted by Slurm jobs.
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

    def hold(self, name, out):
        """The environment that holds HELD's generate job once its last chunk is
        complete, the ones before it acknowledged (see hold_chunk.cpp), and the note
        the held process writes its Slurm job id to. The hold lasts while the test
        keeps the gate open."""
        self.assertTrue(os.path.isfile(HOLD_LIBRARY), "RQ47_HOLD_LIBRARY names no library: %r" % HOLD_LIBRARY)
        ref_chunks = sorted(
            digests(os.path.join(self.reference, self.reference_runs[HELD]["attempt"], "chunks"))
        )
        self.assertGreaterEqual(len(ref_chunks), 2, "the held run needs a chunk before the held one")
        gate = os.path.join(WORK, name, "gate")
        note = os.path.join(WORK, name, "held")
        os.mkfifo(gate)
        gate_fds = [os.open(gate, os.O_RDWR)]

        def close_gate():
            while gate_fds:
                os.close(gate_fds.pop())

        self.addCleanup(close_gate)
        env = {
            "LD_PRELOAD": HOLD_LIBRARY,
            "RQ47_HOLD_CHUNK": os.path.join(
                out, "runs", "F%02d_P%s" % HELD, "attempt-1", "chunks", ref_chunks[-1]
            ),
            "RQ47_HOLD_NOTE": note,
            "RQ47_HOLD_GATE": gate,
        }
        return env, note, close_gate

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

    def check_summary(self, out, seconds):
        """Every run and the sample check made by this invocation (none kept), the held
        run in its second attempt with the lost one named, and the invocation's wall
        time."""
        s = summary(out)
        self.assertFalse(s["samples"]["kept"])
        held = "runs/F%02d_P%s/" % HELD
        for run, entry in runs_of(out).items():
            self.assertFalse(entry["kept"], entry)
            self.assertEqual(
                entry["attempt"], (held + "attempt-2") if run == HELD else "runs/F%02d_P%s/attempt-1" % run
            )
            self.assertEqual(entry["earlier_attempts"], [held + "attempt-1"] if run == HELD else [], entry)
        # From the invocation's start to the report: longer than any generate job,
        # shorter than the whole Snakemake process.
        longest = max(
            read_json(os.path.join(out, "runs", "F%02d_P%s" % run, a, "result.json"))["seconds"]
            for run in RUNS
            for a in attempts(out, run)
            if os.path.exists(os.path.join(out, "runs", "F%02d_P%s" % run, a, "result.json"))
        )
        self.assertGreater(s["seconds"], longest)
        self.assertLess(s["seconds"], seconds)

    def check_under_slurm(self, submitted, launched_before, lost):
        """SUBMITTED maps each Slurm job id Snakemake reported to its Slurm log; LOST is
        the job lost with its node. Every job completed but LOST, which ran again on the
        other node; the slurmds launched exactly these jobs, each node some. Returns the
        number of jobs each node launched."""
        launched_now = CLUSTER.launched_batch_jobs()
        launched = {n: ids[len(launched_before[n]) :] for n, ids in launched_now.items()}
        self.assertEqual(
            sorted((i for ids in launched.values() for i in ids), key=int),
            sorted(submitted, key=int),
            "slurmds' batch jobs",
        )
        for node, ids in launched.items():
            self.assertTrue(ids, "node %s launched none of the workflow's jobs" % node)
        completed, lost_node = [], None
        for jobid, log in submitted.items():
            self.assertTrue(os.path.isfile(log), "no Slurm log for job %s: %s" % (jobid, log))
            self.assertIn(jobid, os.path.basename(log))
            job = CLUSTER.job(jobid)
            rule, wildcards = job_of(log)
            # A generate job runs spindle beside the audits of its chunks: two CPUs.
            self.assertEqual(int(job["NumCPUs"]), 2 if rule == "generate" else 1, (jobid, rule))
            if jobid == lost:
                self.assertEqual(job["JobState"], "NODE_FAIL")
                self.assertEqual((rule, wildcards), ("generate", "family=%d, profile=%s" % HELD))
                lost_node = job["NodeList"]
            else:
                self.assertEqual(job["JobState"], "COMPLETED", (jobid, rule, wildcards))
                completed.append((rule, wildcards, job["NodeList"]))
        self.assertEqual(sorted(j[:2] for j in completed), ALL_JOBS)
        retry = [j[2] for j in completed if j[:2] == ("generate", "family=%d, profile=%s" % HELD)]
        self.assertNotIn(lost_node, retry, "the lost job ran again on the node that was lost")
        return {n: len(ids) for n, ids in launched.items()}

    def check_ending(self, text, out):
        """The log's last lines are the verdict and the report's path, as ./run ends."""
        lines = text.rstrip("\n").splitlines()
        self.assertEqual(
            lines[-1], "report: %s (every run), report.svg, summary.json" % os.path.join(out, "report.txt")
        )
        self.assertEqual(lines[-2], "COMPLETE: every selected run generated, audited and cross-checked")

    # ------------------------------------------------------------------------------

    def lose_node_while_held(self, name, profile, submitted_of):
        """Runs the workflow with PROFILE, loses the node of HELD's generate job at its
        hold, and checks what must follow; returns the log's text and the lost job."""
        out = self.prepare(name)
        env, note, close_gate = self.hold(name, out)
        lost_attempt = os.path.join(out, "runs", "F%02d_P%s" % HELD, "attempt-1")
        log = os.path.join(WORK, name, "snakemake.log")
        launched = CLUSTER.launched_batch_jobs()
        started = time.monotonic()
        proc = self.snakemake(profile, out, log, env)
        deadline = time.monotonic() + RUN_SECONDS
        while not os.path.exists(note):
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                self.fail("the generate job never reached its hold:\n" + read(log)[-4000:])
            time.sleep(0.05)
        jobid = read(note).strip()
        job = CLUSTER.job(jobid)
        self.assertEqual(job["JobState"], "RUNNING")
        node = job["NodeList"]
        self.assertIn(node, CLUSTER.nodes)
        CLUSTER.lose_node(node, jobid)
        self.addCleanup(CLUSTER.bring_back, node)
        # The retry writes a new attempt, so it never reaches the hold; closed, the
        # gate would let any later hold end at once.
        close_gate()
        evidence = digests(lost_attempt)
        rc, text = self.finish(proc, log)
        seconds = time.monotonic() - started
        self.assertEqual(rc, 0, text[-4000:])
        self.assertRegex(text, r"Trying to restart job \d+\.")
        self.check_complete(out)
        self.check_summary(out, seconds)
        self.check_ending(text, out)
        self.assertIn(
            "retried: family %d profile %s: proved in attempt-2; earlier attempts kept as evidence: "
            "runs/F%02d_P%s/attempt-1" % (HELD + HELD),
            text,
        )
        # The lost attempt stays as it was: its complete chunks (the held one was
        # never acknowledged), and no outcome.
        self.assertEqual(digests(lost_attempt), evidence)
        self.assertNotIn("result.json", evidence)
        self.assertEqual(
            digests(os.path.join(lost_attempt, "chunks")),
            digests(os.path.join(self.reference, self.reference_runs[HELD]["attempt"], "chunks")),
        )
        for run in RUNS:
            self.assertEqual(attempts(out, run), ["attempt-1", "attempt-2"] if run == HELD else ["attempt-1"])
        per_node = self.check_under_slurm(submitted_of(out, text), launched, jobid)
        print(
            "%s: %d jobs under Slurm (%s), the one on %s lost and run again; %.1f s"
            % (
                profile,
                sum(per_node.values()),
                ", ".join("%s: %d" % (n, k) for n, k in sorted(per_node.items())),
                node,
                seconds,
            )
        )
        return text, jobid

    def test_slurm_executor_loses_a_node(self):
        def submitted(out, text):
            # "Job 7 has been submitted with SLURM jobid 12 (log: .snakemake/slurm_logs/...)"
            found = {
                jobid: os.path.join(ROOT, path)
                for jobid, path in re.findall(r"submitted with SLURM jobid (\d+) \(log: (\S+)\)", text)
            }
            self.slurm_logs.update(found.values())
            return found

        text, jobid = self.lose_node_while_held("slurm", "slurm", submitted)
        self.assertIn("SLURM-job '%s' failed, SLURM status is: 'NODE_FAIL'" % jobid, text)

    def test_sbatch_loses_a_node(self):
        text, jobid = self.lose_node_while_held("sbatch", "cluster", self.sbatch_logs)
        reported = r"Error executing rule generate on cluster \(jobid: \d+, external: %s," % jobid
        self.assertRegex(text, reported)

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
        with LocalSlurm(os.path.join(WORK, "daemons")) as CLUSTER:
            program = unittest.main(exit=False, verbosity=2)
        if CLUSTER.strays:
            print("ended after the cluster stopped: %s" % "; ".join(CLUSTER.strays))
        return 0 if program.result.wasSuccessful() else 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
