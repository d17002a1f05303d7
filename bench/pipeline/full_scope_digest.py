#!/usr/bin/env python3
"""The full scope's results digest against the published one:

    bench/pipeline/full_scope_digest.py [--out DIR] [--workers N]

Runs ./run --all into DIR (a fresh temporary directory by default, removed after;
about 3 minutes on two cores, 6.6 GB), then ./run verify --json on it, and compares
the digest that both give with the "full" line of tests/golden/results_digests.txt.
An existing DIR is run again, which keeps every run that still verifies, so a
finished full output is checked in seconds. Exit status 0 only when all three agree."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PUBLISHED = os.path.join(ROOT, "tests", "golden", "results_digests.txt")


def published(scope):
    with open(PUBLISHED) as f:
        for line in f:
            words = line.split()
            if words and words[0] == scope:
                return words[1]
    raise SystemExit("no %s line in %s" % (scope, PUBLISHED))


def main(argv):
    p = argparse.ArgumentParser(
        prog="bench/pipeline/full_scope_digest.py", description=__doc__.split("\n\n")[0]
    )
    p.add_argument("--out", help="output directory (default: a temporary one, removed after)")
    p.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    args = p.parse_args(argv)
    out = args.out or tempfile.mkdtemp(prefix="rq47-full-")
    try:
        started = time.monotonic()
        run = subprocess.run(
            [os.path.join(ROOT, "run"), "--all", "--workers", str(args.workers), "--out", out]
        )
        ran = time.monotonic() - started
        if run.returncode != 0:
            print("./run --all failed (exit %d)" % run.returncode)
            return 1
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        started = time.monotonic()
        proc = subprocess.run([os.path.join(ROOT, "run"), "verify", out, "--json"], stdout=subprocess.PIPE)
        checked = time.monotonic() - started
        verdict = json.loads(proc.stdout)
        want = published("full")
        print("run:       %.1f s, results_sha256 %s" % (ran, summary["results_sha256"]))
        print(
            "verify:    %.1f s, %s, results_sha256 %s"
            % (checked, verdict["verdict"], verdict["results_sha256"])
        )
        print("published: %s" % want)
        same = proc.returncode == 0 and summary["results_sha256"] == verdict["results_sha256"] == want
        print("AGREE" if same else "DIFFER")
        return 0 if same else 1
    finally:
        if not args.out:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
