#!/usr/bin/python3
"""How fast the results of a finished output directory can be read:

    bench/pipeline/read_results.py OUT [--run F01_P111111] [--sample F14]

From the page cache (the chunk files are read once first, to warm it), it times:
every frame of every run in OUT into numpy arrays, one run at a time, with
pipeline.results (every chunk hashed and its records judged); the standard-library
frames() over the runs of one family; `./run show` of one run as text and as JSON
lines; and the C++ example, examples/frame_histogram, over all of OUT. Each figure
is frames per second of wall time, the best of --repeat passes."""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)

from pipeline import results  # noqa: E402


def warm(out):
    for d, _, names in os.walk(os.path.join(out, "runs")):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                while f.read(1 << 24):
                    pass


def arrays(out):
    started = time.perf_counter()
    frames = 0
    with results.open(out) as r:
        for run in r.runs():
            frames += len(r.array(run.family, run.profile))
    return time.perf_counter() - started, frames


def frames_of(out, family):
    started = time.perf_counter()
    count = 0
    with results.open(out) as r:
        for run in r.runs():
            if run.family == family:
                count += sum(1 for _ in r.frames(run.family, run.profile))
    return time.perf_counter() - started, count


def command(cmd, frames):
    started = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True, cwd=ROOT)
    return time.perf_counter() - started, frames


def main(argv):
    p = argparse.ArgumentParser(prog="bench/pipeline/read_results.py", description=__doc__.split("\n\n")[0])
    p.add_argument("out", help="a finished output directory (the full scope for the published figures)")
    p.add_argument("--run", default="F01_P111111", help="the run shown by ./run show (default F01_P111111)")
    p.add_argument("--sample", type=int, default=14, help="the family read by frames() (default 14)")
    p.add_argument("--repeat", type=int, default=2, help="passes per figure; the best counts (default 2)")
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "bin"))
    args = p.parse_args(argv)
    warm(args.out)
    with results.open(args.out) as r:
        family, profile = int(args.run[1:3]), args.run[5:]
        shown = r.run(family, profile).frames
        total = sum(run.frames for run in r.runs())
    rows = [
        ("numpy arrays, every run", lambda: arrays(args.out)),
        ("frames(), family %d" % args.sample, lambda: frames_of(args.out, args.sample)),
        (
            "./run show %s" % args.run,
            lambda: command([os.path.join(ROOT, "run"), "show", args.out, args.run], shown),
        ),
        (
            "./run show --json %s" % args.run,
            lambda: command([os.path.join(ROOT, "run"), "show", "--json", args.out, args.run], shown),
        ),
        (
            "C++ frame_histogram, every run",
            lambda: command([os.path.join(args.bin, "frame_histogram"), args.out], total),
        ),
    ]
    print("%-36s %12s %9s %14s" % ("reader", "frames", "seconds", "frames/s"))
    for name, measure in rows:
        seconds, frames = min((measure() for _ in range(args.repeat)), key=lambda sf: sf[0])
        print("%-36s %12d %9.2f %14s" % (name, frames, seconds, "{:,.0f}".format(frames / seconds)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
