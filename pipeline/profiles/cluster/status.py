#!/usr/bin/env python3
"""Snakemake's --cluster-status for Slurm: prints "running", "success" or "failed"
for one job id as sbatch --parsable printed it.

Without a status command Snakemake learns that a job ended only from a marker the
job itself writes, so a job that Slurm cancelled, timed out or lost never ends for
Snakemake. slurmctld knows every job until MinJobAge after its end; after that the
accounting database (sacct) does, where there is one."""

import re
import subprocess
import sys

SUCCESS = {"COMPLETED"}
FAILED = {
    "BOOT_FAIL",
    "CANCELLED",
    "DEADLINE",
    "FAILED",
    "NODE_FAIL",
    "OUT_OF_MEMORY",
    "PREEMPTED",
    "REVOKED",
    "SPECIAL_EXIT",
    "TIMEOUT",
}
# Every other state (PENDING, CONFIGURING, RUNNING, COMPLETING, SUSPENDED, REQUEUED,
# ...) means the job may still run or be run again: Snakemake asks again later.


def ask(*command):
    try:
        proc = subprocess.run(
            command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL
        )
    except OSError as e:
        return None, str(e)
    return (proc.stdout.decode(errors="replace") if proc.returncode == 0 else None), proc.stderr.decode(
        errors="replace"
    ).strip()


def state_of(jobid):
    """The job's state, None when Slurm does not know the job (any more), or raises
    RuntimeError when Slurm could not be asked."""
    out, err = ask("scontrol", "show", "job", "-o", jobid)
    if out is not None:
        m = re.search(r"\bJobState=(\w+)", out)
        if m:
            return m.group(1)
        raise RuntimeError("scontrol printed no JobState for job %s" % jobid)
    if "Invalid job id" not in err:
        raise RuntimeError("scontrol: %s" % (err or "failed"))
    out, _ = ask("sacct", "--noheader", "--parsable2", "--allocations", "--format=State", "--jobs", jobid)
    words = out.split() if out else []
    return words[0] if words else None


def main(argv):
    if len(argv) != 2:
        print("usage: status.py JOBID", file=sys.stderr)
        return 2
    jobid = argv[1].split(";")[0].strip()
    try:
        state = state_of(jobid)
    except RuntimeError as e:
        # slurmctld busy or unreachable: ask again at the next check.
        print("status.py: job %s: %s" % (jobid, e), file=sys.stderr)
        print("running")
        return 0
    if state is None:
        print("status.py: job %s is unknown to slurmctld and to accounting" % jobid, file=sys.stderr)
        print("failed")
    elif state in SUCCESS:
        print("success")
    elif state in FAILED:
        print("failed")
    else:
        print("running")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
