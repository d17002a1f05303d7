#!/usr/bin/env python3
"""Where the time of a finished ./run went, from its output directory alone:

    bench/pipeline/breakdown.py OUT [--workers N] [--measure-floor]

Prints a table: spindle's processor time split into enumeration (framecount's time
for the run's family, once per run) and the rest (delivering, writing and hashing
chunks), assayer's time, the controller's own processor time, planning, and the wall
time against the floor: ten enumeration passes over all sixteen families (one per
profile) shared by N workers. The framecount times come from the plan's counts (the
time of the run that counted them) or, with --measure-floor, from running framecount
on all sixteen families now, one after another."""

import argparse
import glob
import json
import os
import resource
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load(path):
    with open(path) as f:
        return json.load(f)


def framecount_now(bindir):
    """framecount's processor seconds for each family, measured now."""
    seconds = {}
    for family in range(16):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(
            [os.path.join(bindir, "framecount"), str(family)], cwd=ROOT, stdout=subprocess.DEVNULL, check=True
        )
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        seconds[family] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return seconds


def breakdown(out, workers, measured=None):
    summary = load(os.path.join(out, "summary.json"))
    (plan_dir,) = [os.path.join(out, "plan", summary["metadata_sha256"])]
    counted = {f: load(os.path.join(plan_dir, "family-%02d.json" % f))["seconds"] for f in range(16)}
    pass_seconds = measured or counted
    runs = [e for e in summary["runs"] if e["attempt"] and not e["kept"]]
    spindle = enumeration = assayer = 0.0
    chunks = frames = 0
    for e in runs:
        attempt = os.path.join(out, e["attempt"])
        record = load(os.path.join(attempt, "result.json"))
        spindle += (record.get("summary") or {}).get("cpu_seconds", 0.0)
        enumeration += pass_seconds[e["family"]]
        for receipt in glob.glob(os.path.join(attempt, "receipts", "*.receipt.json")):
            assayer += load(receipt)["seconds"]
            chunks += 1
        frames += e["frames"]
    timing = summary.get("timing") or {}
    cpu = timing.get("processor_seconds") or {}
    floor = 10 * sum(pass_seconds.values()) / workers
    rows = [
        ("spindle", spindle, "%d runs, each enumerating its whole family (processor time)" % len(runs)),
        ("- enumeration", enumeration, "framecount's time for the run's family, once per run"),
        ("- writing chunks", spindle - enumeration, "the rest: delivering frames, writing, hashing, fsync"),
        ("assayer", assayer, "%d chunks, %d frames (wall time of each audit)" % (chunks, frames)),
        (
            "controller",
            cpu.get("controller"),
            "the pipeline itself: hashing chunks, checks, starting processes",
        ),
        ("planning", timing.get("planning_seconds"), "wall time (0 when the counts were cached)"),
        ("all programs", cpu.get("programs"), "processor time of every program the pipeline ran"),
        ("wall time", summary["seconds"], "of the whole invocation"),
        ("floor", floor, "ten framecount passes over all 16 families / %d workers" % workers),
    ]
    lines = ["%-18s %10s  %s" % ("stage", "seconds", "what")]
    for name, value, what in rows:
        lines.append("%-18s %10s  %s" % (name, "-" if value is None else "%.1f" % value, what))
    lines.append("%-18s %10.2f  %s" % ("wall / floor", summary["seconds"] / floor, "the ratio to the floor"))
    return "\n".join(lines)


def main(argv):
    p = argparse.ArgumentParser(prog="bench/pipeline/breakdown.py", description=__doc__.split("\n\n")[0])
    p.add_argument("out", help="a finished output directory")
    p.add_argument("--workers", type=int, default=2, help="workers the run had (default 2)")
    p.add_argument("--measure-floor", action="store_true", help="run framecount on all 16 families now")
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"))
    args = p.parse_args(argv)
    measured = framecount_now(args.bin) if args.measure_floor else None
    print(breakdown(args.out, args.workers, measured))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
