"""The jobs of the Snakemake workflow, each a separate process with its own output.
A job's declared output is a small marker written last; the chunks, receipts and
attempt directories it makes are never declared, so Snakemake never removes them."""

import concurrent.futures
import os
import sys
import time

from . import plan as planning, runs
from .files import create_exclusive, dump_json, read_json
from .manifest import build_manifest
from .plan import FAMILIES, PlanError
from .runner import evaluate, publish, selected_runs
from .scheduler import Slots
from .sifting import run_sifter


def _paths(args):
    return os.path.abspath(args.root), os.path.abspath(args.bin), os.path.abspath(args.out)


def _marker(path, value):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    create_exclusive(path, dump_json(value))


def count(args):
    root, bindir, out = _paths(args)
    digest = planning.metadata_digest(root)
    planning.count_family(root, bindir, out, digest, args.family)
    return 0


def make_plan(args):
    root, bindir, out = _paths(args)
    digest = planning.metadata_digest(root)
    counts = {}
    for f in FAMILIES:
        path = planning.count_path(out, digest, f)
        if not os.path.exists(path):
            raise PlanError("family %d has not been counted for this metadata" % f)
        counts[f] = planning.count_family(root, bindir, out, digest, f)
    planning.write_plan(out, digest, counts)
    return 0


def _context(root, bindir, out, chunk_frames, workers, pool):
    manifest = build_manifest(root, bindir, out)
    digest = planning.metadata_digest(root)
    return runs.Context(
        root, bindir, out, chunk_frames, manifest, digest, Slots(workers), pool
    ), planning.load_plan(out, digest)


def generate(args):
    root, bindir, out = _paths(args)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.workers) as pool:
        ctx, pl = _context(root, bindir, out, args.chunk_frames, args.workers, pool)
        run = planning.find_run(pl, args.family, args.profile)
        record = runs.find_proved(ctx, run) or runs.execute(ctx, run)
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
        },
    )
    print("%s proved: %d chunks (%s)" % (name, len(record["chunks"]), record["attempt"]))
    return 0


def samples(args):
    root, bindir, out = _paths(args)
    result = run_sifter(root, bindir, out)
    if not result["proved"]:
        print("samples NOT PROVED: %s" % result["error"], file=sys.stderr)
        return 1
    _marker(args.marker, result)
    return 0


def collect(ctx, chosen):
    """Every selected run's record: its newest attempt that verifies, else its newest
    recorded failure, else None (never ran)."""
    records = {}
    for r in chosen:
        rec = runs.find_proved(ctx, r)
        if rec is None:
            for attempt in reversed(runs.attempts(ctx.out, r["family"], r["profile"])):
                try:
                    rec = read_json(os.path.join(attempt, runs.RESULT))
                    rec["proved"] = False
                    break
                except (OSError, ValueError):
                    continue
            if rec is None and runs.attempts(ctx.out, r["family"], r["profile"]):
                rec = {
                    "family": r["family"],
                    "profile": r["profile"],
                    "attempt": os.path.basename(runs.attempts(ctx.out, r["family"], r["profile"])[-1]),
                    "chunks": [],
                    "receipts": [],
                    "summary": None,
                    "proved": False,
                    "problems": ["interrupted before its outcome was recorded"],
                }
        if rec is not None:
            rec.pop("kept", None)
            records[(r["family"], r["profile"])] = rec
    return records


def crosscheck(args):
    """Re-verifies every selected run from its files and checks the coverage of every
    fully selected profile; the marker holds the outcome for the report job."""
    root, bindir, out = _paths(args)
    families, profiles = args.families, args.profiles
    ctx, pl = _context(root, bindir, out, 50000, 1, None)
    records = collect(ctx, selected_runs(pl, families, profiles))
    entries, checks = evaluate(pl, families, profiles, records, lambda rec: runs.load_receipts(ctx, rec))
    bad = [e for e in entries if not e["proved"]] + [c for c in checks.values() if c["problems"]]
    if bad:
        print("cross-check failed: %s" % bad, file=sys.stderr)
        return 1
    _marker(args.marker, {"entries": entries, "checks": checks})
    return 0


def report(args):
    """With --checked, reports from the cross-check's marker; without, re-verifies
    everything itself (the workflow's error handler). Exit 0 only when complete."""
    root, bindir, out = _paths(args)
    started = time.monotonic()
    families, profiles = args.families, args.profiles
    ctx, pl = _context(root, bindir, out, 50000, 1, None)
    if args.checked:
        checked = read_json(args.checked)
        entries, checks = checked["entries"], checked["checks"]
    else:
        records = collect(ctx, selected_runs(pl, families, profiles))
        entries, checks = evaluate(pl, families, profiles, records, lambda rec: runs.load_receipts(ctx, rec))
    smp = run_sifter(root, bindir, out)
    summary, text = publish(out, pl, families, profiles, entries, checks, smp, ctx.manifest, started)
    sys.stdout.write(text)
    if summary["complete"] and args.marker:
        _marker(args.marker, {"complete": True, "summary": os.path.join(out, "summary.json")})
    return 0 if summary["complete"] else 1


def run_job(args):
    job = {
        "count": count,
        "plan": make_plan,
        "generate": generate,
        "samples": samples,
        "crosscheck": crosscheck,
        "report": report,
    }[args.job]
    try:
        return job(args)
    except (PlanError, OSError, RuntimeError) as e:
        print("pipeline %s failed: %s" % (args.job, e), file=sys.stderr)
        return 1
