"""Command line of the pipeline. Without a subcommand it runs the whole job with
the built-in runner, as the one controller of its output directory; `verify` and
`show` read what runs wrote; the other subcommands are the jobs of the Snakemake
workflow. This module is the top: what it drives never imports it."""

import argparse
import os
import sys

from .files import error_text
from .jobs import JOBS, run_job
from .lock import Busy, Controller
from .manifest import DATA_FILES, SOURCE_KEYS
from .plan import FAMILIES, PROFILES, PlanError
from .protocol import MAX_CHUNK_FRAMES
from .report import screen, write_stopped
from .runner import run_all
from .show import show
from .verify import verify

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Small enough to finish in a few minutes on two cores, and still a whole profile
# over all sixteen families, so the per-profile coverage check runs too.
# What spindle, assayer and the counting programs open relative to the repository
# root: the hexagon data and the sources they hash. (A missing sample input is the
# sample check's failure, reported with the rest.)
ROOT_FILES = tuple(f for f in DATA_FILES if f.startswith("hexagon/")) + tuple(
    sorted(set(SOURCE_KEYS.values()))
)
DEFAULT_FAMILIES = FAMILIES
DEFAULT_PROFILES = ("51",)


def parse_list(text, universe, what):
    """ "all", or comma-separated items and ranges a-b (families only). A list that
    selects nothing is refused: an empty run would report a hollow success."""
    if text == "all":
        return tuple(universe)
    chosen = []
    for part in text.split(","):
        part = part.strip()
        if what == "family" and "-" in part:
            lo, _, hi = part.partition("-")
            if lo.isdigit() and hi.isdigit() and int(lo) > int(hi):
                raise argparse.ArgumentTypeError(
                    "the range %s selects no family (write %s-%s)" % (part, hi, lo)
                )
            items = [str(i) for i in range(int(lo), int(hi) + 1)] if lo.isdigit() and hi.isdigit() else [part]
        else:
            items = [part]
        for item in items:
            value = int(item) if what == "family" and item.isdigit() else item
            if value not in universe:
                raise argparse.ArgumentTypeError(
                    "unknown %s %r (choose from %s)" % (what, item, ", ".join(str(u) for u in universe))
                )
            if value not in chosen:
                chosen.append(value)
    if not chosen:
        raise argparse.ArgumentTypeError("%r selects no %s" % (text, what))
    order = list(universe)
    return tuple(sorted(chosen, key=order.index))


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def chunk_size(text):
    value = int(text)
    if not 1 <= value <= MAX_CHUNK_FRAMES:
        raise argparse.ArgumentTypeError("must be 1 to %d" % MAX_CHUNK_FRAMES)
    return value


def families(text):
    return parse_list(text, FAMILIES, "family")


def profiles(text):
    return parse_list(text, PROFILES, "profile")


def common(p):
    p.add_argument(
        "--out", default=os.path.join(ROOT, "out"), help="output directory (default: out/ in the repository)"
    )
    p.add_argument(
        "--bin",
        default=None,
        help="directory of spindle, assayer, sifter, framecount and census "
        "(default: build/release/bin under the repository root)",
    )
    p.add_argument("--root", default=ROOT, help="repository root, the programs' working directory")


def build_parser():
    p = argparse.ArgumentParser(
        prog="./run",
        description="Plans, generates, audits and cross-checks the hexagon frame enumeration, "
        "checks the pentagon samples and writes a report to OUT (report.txt, "
        "report.svg, summary.json). Exit status 0 only when everything selected was proved.",
        epilog="Reading what a run wrote: './run verify OUT' judges a finished output directory from "
        "its files alone (--help for its options); './run show CHUNK...' prints the frames of chunk "
        "files. See README.md and docs/formats.md.",
    )
    common(p)
    p.add_argument(
        "--families",
        type=families,
        default=DEFAULT_FAMILIES,
        help="families to run: 'all' or a list such as 0,3,5-7 (default: all)",
    )
    p.add_argument(
        "--profiles",
        type=profiles,
        default=DEFAULT_PROFILES,
        help="profiles to run: 'all' or a list such as 51,411 (default: %s)" % ",".join(DEFAULT_PROFILES),
    )
    p.add_argument("--all", action="store_true", help="every family and every profile")
    p.add_argument(
        "--workers",
        type=positive,
        default=os.cpu_count() or 1,
        help="cores to keep busy; one process more than that runs, to fill the time"
        " processes wait on the disk (default: all cores, here %d)" % (os.cpu_count() or 1),
    )
    p.add_argument(
        "--chunk-frames",
        type=chunk_size,
        default=MAX_CHUNK_FRAMES,
        help="most frames per chunk, 1 to %d (default: %d)" % (MAX_CHUNK_FRAMES, MAX_CHUNK_FRAMES),
    )
    p.add_argument(
        "--progress",
        choices=("auto", "tty", "plain"),
        default="auto",
        help="status line with ETA (tty) or plain lines (default: tty when stderr is a terminal)",
    )
    return p


def job_parser():
    p = argparse.ArgumentParser(prog="python3 -m pipeline JOB", description="Jobs of the Snakemake workflow.")
    sub = p.add_subparsers(dest="job", required=True)
    c = sub.add_parser("count", help="count one family (planning)")
    common(c)
    c.add_argument("--family", type=int, required=True)
    pl = sub.add_parser("plan", help="derive the plan from the sixteen counts")
    common(pl)
    g = sub.add_parser("generate", help="generate and audit one (family, profile)")
    common(g)
    g.add_argument("--family", type=int, required=True)
    g.add_argument("--profile", required=True)
    g.add_argument("--workers", type=positive, default=2)
    g.add_argument("--chunk-frames", type=chunk_size, default=MAX_CHUNK_FRAMES)
    g.add_argument("--marker", required=True, help="file recording the proved run")
    s = sub.add_parser("samples", help="check the pentagon samples")
    common(s)
    s.add_argument("--marker", required=True)
    x = sub.add_parser("crosscheck", help="re-verify every run and every profile's coverage")
    common(x)
    x.add_argument("--families", type=families, default=FAMILIES)
    x.add_argument("--profiles", type=profiles, default=PROFILES)
    x.add_argument("--marker", required=True)
    r = sub.add_parser("report", help="write the report")
    common(r)
    r.add_argument("--families", type=families, default=FAMILIES)
    r.add_argument("--profiles", type=profiles, default=PROFILES)
    r.add_argument("--checked", default=None, help="the cross-check job's marker")
    r.add_argument("--marker", default=None, help="written when everything was proved")
    return p


def verify_parser():
    p = argparse.ArgumentParser(
        prog="./run verify",
        description="Verifies a finished output directory from its files alone, writing nothing in it: "
        "every chunk re-hashed against the digest announced and audited, every receipt against "
        "its chunk header, the plan and the source manifest, every plan derived again from its "
        "counts, every run's frame-ID interval and every complete profile's tiling, and the "
        "sample check. Prints one line per problem, then VERIFIED (exit 0) or NOT VERIFIED (exit 1). "
        "See docs/formats.md.",
    )
    p.add_argument("out", metavar="OUT", help="the output directory")
    p.add_argument(
        "--reaudit",
        action="store_true",
        help="run assayer again on every chunk (and sifter on the samples), receipts in a temporary "
        "directory outside OUT, and compare their verdicts with the recorded receipts",
    )
    p.add_argument(
        "--jobs",
        type=positive,
        default=os.cpu_count() or 1,
        help="chunks hashed or audited at once (default: all cores, here %d)" % (os.cpu_count() or 1),
    )
    p.add_argument(
        "--bin", default=None, help="where assayer and sifter are, for --reaudit (default: build/release/bin)"
    )
    p.add_argument("--root", default=ROOT, help="repository root, the programs' working directory")
    p.add_argument(
        "--progress",
        choices=("auto", "tty", "plain"),
        default="auto",
        help="a status line on a terminal (tty), nothing extra otherwise (default: tty when stderr is a terminal)",
    )
    p.add_argument(
        "--json",
        action="store_true",
        help="print one JSON object (verdict, problems, notes, the runs' frame digests and the results "
        "digest) instead of lines; see docs/formats.md",
    )
    return p


def show_parser():
    p = argparse.ArgumentParser(
        prog="./run show",
        usage="./run show [--json] CHUNK... | ./run show [--json] OUT RUN...",
        description="Prints the frames of chunk files, or of whole runs of an output directory (OUT "
        "followed by run names such as F07_P411), validated by the chunk reader's rules: one line per "
        "frame (frame ID, type ordinal, the six side patterns as 15-bit binary, face bound), or with "
        "--json a header line per chunk and one line per frame. A damaged chunk prints nothing but the "
        "reader's message, and the exit status is 1; a run is read from the attempt that stands, each "
        "chunk held to its announced digest. See docs/formats.md.",
    )
    p.add_argument("--json", action="store_true", help="JSON lines instead of text")
    p.add_argument(
        "paths", metavar="PATH", nargs="+", help="chunk files, or an output directory and run names"
    )
    return p


def missing_root_files(root):
    """The files the programs open relative to the repository root that ROOT lacks."""
    return [rel for rel in ROOT_FILES if not os.path.isfile(os.path.join(root, rel))]


def main(argv):
    if argv and argv[0] in JOBS:
        args = job_parser().parse_args(argv)
        args.bin = args.bin or os.path.join(args.root, "build", "release", "bin")
        return run_job(args)
    if argv and argv[0] == "verify":
        args = verify_parser().parse_args(argv[1:])
        root = os.path.abspath(args.root)
        return verify(
            os.path.abspath(args.out),
            root,
            os.path.abspath(args.bin or os.path.join(root, "build", "release", "bin")),
            reaudit=args.reaudit,
            jobs=args.jobs,
            tty={"auto": None, "tty": True, "plain": False}[args.progress],
            as_json=args.json,
        )
    if argv and argv[0] == "show":
        args = show_parser().parse_args(argv[1:])
        try:
            return show(args.paths, as_json=args.json)
        except BrokenPipeError:
            # A reader that stopped early (| head) is no failure; whatever is still
            # buffered for it goes nowhere.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 0
    if argv and argv[0] == "run":
        argv = argv[1:]
    args = build_parser().parse_args(argv)
    if args.all:
        args.families, args.profiles = FAMILIES, PROFILES
    root = os.path.abspath(args.root)
    bindir = os.path.abspath(args.bin or os.path.join(root, "build", "release", "bin"))
    out = os.path.abspath(args.out)
    tty = {"auto": None, "tty": True, "plain": False}[args.progress]
    missing = missing_root_files(root)
    if missing:
        # The programs read their data and hash their sources by paths relative to
        # the repository root; say so now rather than let the first of them fail.
        print(
            "pipeline not started: %s is not the repository root (no %s); the programs run there "
            "(give the checkout with --root)" % (root, missing[0]),
            file=sys.stderr,
        )
        return 2
    try:
        os.makedirs(out, exist_ok=True)
        controller = Controller(out, [sys.executable, "-m", "pipeline", *argv])
    except (Busy, OSError) as e:
        print("pipeline not started: %s" % error_text(e), file=sys.stderr)
        return 1
    with controller:
        return _control(root, bindir, out, args, tty)


def _control(root, bindir, out, args, tty):
    try:
        summary, _ = run_all(
            root, bindir, out, args.families, args.profiles, args.workers, args.chunk_frames, tty=tty
        )
    except KeyboardInterrupt:
        print(
            "\ninterrupted: nothing written is removed. Run the same command again: every proved run "
            "that still verifies is kept, and a run that was cut short is redone from its first frame "
            "in a new attempt (its partial attempt stays, as history)",
            file=sys.stderr,
        )
        return 130
    except (PlanError, OSError, RuntimeError) as e:
        message = "pipeline stopped before generation: %s" % error_text(e)
        print(message, file=sys.stderr)
        write_stopped(out, args.families, args.profiles, message)
        return 1
    # The end of the report fits the screen; the per-run tables are in report.txt.
    print("\n".join(screen(summary)))
    print("report: %s (every run), report.svg, summary.json" % os.path.join(out, "report.txt"))
    return 0 if summary["complete"] else 1
