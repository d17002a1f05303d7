"""The jobs of the Snakemake workflow, each a separate process with its own output.
A job's declared output is a small marker written last; the chunks, receipts and
attempt directories it makes are never declared, so Snakemake never removes them.
Each job calls the functions the built-in runner calls for the same step."""

import concurrent.futures
import os
import sys
import time

from . import runs
from .crosscheck import evaluate
from .files import create_exclusive, dump_json, plural
from .lock import Shared
from .manifest import build_manifest
from .plan import (
    COUNTERS,
    PlanError,
    census_check,
    counted,
    find_run,
    load_plan,
    make_plan,
    metadata_digest,
    selected_runs,
)
from .report import publish
from .scheduler import Slots
from .sifting import run_sifter
from .untrusted import Tree

# The cross-check job's marker holds every selected run's entry: about 1 kB a run.
CHECKED_LIMIT = 64 << 20


def _paths(args):
    return os.path.abspath(args.root), os.path.abspath(args.bin), os.path.abspath(args.out)


def _marker(path, value):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    create_exclusive(path, dump_json(value))


def _context(args, **options):
    """The runs' context on the plan the plan job wrote, and that plan."""
    root, bindir, out = _paths(args)
    digest = metadata_digest(root)
    pl = load_plan(out, digest)
    ctx = runs.Context(root, bindir, out, build_manifest(root, bindir, out), digest, plan=pl, **options)
    return ctx, pl


def _say(line):
    print(line, file=sys.stderr, flush=True)


def count(args):
    """framecount's and the census's count of one family."""
    root, bindir, out = _paths(args)
    for program in COUNTERS:
        counted(root, bindir, out, metadata_digest(root), program, args.family)
    return 0


def plan(args):
    make_plan(*_paths(args), cached_only=True)
    return 0


def generate(args):
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.workers) as pool:
        ctx, pl = _context(
            args, chunk_frames=args.chunk_frames, slots=Slots.for_workers(args.workers), audit_pool=pool
        )
        run = find_run(pl, args.family, args.profile)
        record = runs.settle(ctx, run, say=_say)
    name = "family %d profile %s" % (args.family, args.profile)
    if not record["proved"]:
        print("%s INCOMPLETE: %s" % (name, "; ".join(record["problems"])), file=sys.stderr)
        return 1
    _marker(
        args.marker,
        {
            "family": args.family,
            "profile": args.profile,
            "attempt": record["attempt"],
            "kept": bool(record.get("kept")),
            "redone": record.get("redone"),
        },
    )
    print("%s proved: %s (%s)" % (name, plural(len(record["chunks"]), "chunk"), record["attempt"]))
    return 0


def samples(args):
    result = run_sifter(*_paths(args))
    if not result["proved"]:
        print("samples NOT PROVED: %s" % result["error"], file=sys.stderr)
        return 1
    _marker(args.marker, result)
    return 0


def _check(ctx, pl, args):
    """Re-verifies every selected run from its files and checks the coverage of every
    fully selected profile."""
    records = runs.collect(ctx, selected_runs(pl, args.families, args.profiles))
    census = census_check(ctx.out, pl["metadata_sha256"])
    return (
        *evaluate(
            pl, args.families, args.profiles, records, lambda rec: runs.load_receipts(ctx, rec), census
        ),
        census,
    )


def crosscheck(args):
    """The marker holds the outcome for the report job."""
    ctx, pl = _context(args)
    entries, checks, redone, census = _check(ctx, pl, args)
    bad = [e for e in entries if not e["proved"]] + [c for c in checks.values() if c["problems"]]
    if bad:
        print("cross-check failed: %s" % bad, file=sys.stderr)
        return 1
    _marker(args.marker, {"entries": entries, "checks": checks, "redone": redone, "census": census})
    return 0


def report(args):
    """With --checked, reports from the cross-check's marker; without, re-verifies
    everything itself (the workflow's error handler). Exit 0 only when complete."""
    started = time.monotonic()
    ctx, pl = _context(args)
    if args.checked:
        checked = Tree(os.path.dirname(os.path.abspath(args.checked))).json(
            os.path.basename(args.checked), CHECKED_LIMIT, "cross-check marker"
        )
        entries, checks, redone, census = (checked[k] for k in ("entries", "checks", "redone", "census"))
    else:
        entries, checks, redone, census = _check(ctx, pl, args)
    smp = run_sifter(ctx.root, ctx.bindir, ctx.out)
    summary, text = publish(
        ctx.out, pl, args.families, args.profiles, entries, checks, smp, ctx.manifest, started, redone, census
    )
    sys.stdout.write(text)
    if summary["complete"] and args.marker:
        _marker(args.marker, {"complete": True, "summary": "summary.json"})
    return 0 if summary["complete"] else 1


JOBS = {
    "count": count,
    "plan": plan,
    "generate": generate,
    "samples": samples,
    "crosscheck": crosscheck,
    "report": report,
}


def run_job(args):
    """Runs one job, holding OUT shared: jobs run side by side, never beside a controller."""
    try:
        with Shared(os.path.abspath(args.out)):
            return JOBS[args.job](args)
    except (PlanError, OSError, RuntimeError) as e:
        print("pipeline %s failed: %s" % (args.job, e), file=sys.stderr)
        return 1
