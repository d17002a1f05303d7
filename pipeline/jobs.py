"""The jobs of the Snakemake workflow, each a separate process with its own output,
and what the workflow's hooks do in the Snakemake process that started it.
A job's declared output is a small marker written last; the chunks, receipts and
attempt directories it makes are never declared, so Snakemake never removes them.
Each job calls the functions the built-in runner calls for the same step."""

import argparse
import concurrent.futures
import os
import secrets
import shlex
import sys
import time

from . import runs
from .crosscheck import evaluate
from .files import create_exclusive, dump_json, error_text, plural, replace_atomic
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
    run_name,
    selected_runs,
)
from .report import publish, screen
from .scheduler import Slots
from .sifting import run_sifter
from .untrusted import Missing, Refused, Tree

# The cross-check job's marker holds every selected run's entry: about 1 kB a run.
CHECKED_LIMIT = 64 << 20


# The workflow's own records in OUT (docs/formats.md, "The output directory"): the
# generate and samples jobs' markers, named as pipeline/Snakefile names them, and
# the start of the current invocation.
MARKERS = os.path.join("sm", "runs")
SAMPLES = os.path.join("sm", "samples.json")
INVOCATION = os.path.join("sm", "invocation.json")


def job_command(package_parent):
    """The shell words that start a job: this Python on the package in PACKAGE_PARENT."""
    return "PYTHONPATH=%s %s -m pipeline" % (shlex.quote(package_parent), shlex.quote(sys.executable))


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


def _read_json(path):
    """One of the workflow's own JSON files in OUT, read as every file of OUT is
    (pipeline.untrusted); Missing when it is not there."""
    directory, name = os.path.split(os.path.abspath(path))
    return Tree(directory, None, directory).json(name, CHECKED_LIMIT, "workflow record")


def _read_optional(path):
    """A workflow record that may not have been written yet: None then; RuntimeError
    naming it when it is there but cannot be read."""
    try:
        return _read_json(path)
    except Missing:
        return None
    except Refused as e:
        raise RuntimeError("cannot read %s" % e) from None


def begin_invocation(out):
    """Records that a workflow invocation starts now (its onstart hook): the summary's
    seconds count from here, and each generate job's marker names the invocation it
    ran in, so the report tells the runs this invocation made from those it kept."""
    os.makedirs(os.path.join(out, "sm"), exist_ok=True)
    replace_atomic(
        os.path.join(out, INVOCATION),
        dump_json({"id": secrets.token_hex(16), "started": round(time.time(), 3)}),
    )


def _invocation(out):
    """The current invocation's record, or None when none was made (--no-hooks)."""
    path = os.path.join(out, INVOCATION)
    record = _read_optional(path)
    if record is None:
        return None
    if not (
        isinstance(record, dict)
        and isinstance(record.get("id"), str)
        and isinstance(record.get("started"), (int, float))
    ):
        raise RuntimeError("%s is not an invocation record" % path)
    return record


def _made_here(out, marker_path, key, proof):
    """Whether the job marker at MARKER_PATH (under OUT) says that the job, run in the
    current invocation, made PROOF (its KEY: the run's attempt, the samples' receipt)
    rather than keeping it. A re-verification keeps every proved attempt it finds,
    so only the jobs' markers tell which one is new."""
    marker = _read_optional(os.path.join(out, marker_path))
    if marker is None:
        return False
    invocation = _invocation(out)
    return (
        isinstance(marker, dict)
        and not marker.get("kept")
        and marker.get("invocation") == (invocation and invocation["id"])
        and proof is not None
        and marker.get(key) == proof
    )


def _mark_kept(out, entries):
    """A run is kept when no generate job of this invocation made its proved attempt:
    its job kept an earlier attempt, or ran in an earlier invocation (or the run was
    never a job of this workflow)."""
    for e in entries:
        marker = os.path.join(MARKERS, run_name(e["family"], e["profile"]) + ".json")
        made = _made_here(out, marker, "attempt", e["attempt"] and os.path.basename(e["attempt"]))
        e["kept"] = bool(e["proved"]) and not made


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
    invocation = _invocation(os.path.abspath(args.out))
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
            "invocation": invocation and invocation["id"],
        },
    )
    print("%s proved: %s (%s)" % (name, plural(len(record["chunks"]), "chunk"), record["attempt"]))
    return 0


def samples(args):
    invocation = _invocation(os.path.abspath(args.out))
    result = run_sifter(*_paths(args))
    if not result["proved"]:
        print("samples NOT PROVED: %s" % result["error"], file=sys.stderr)
        return 1
    _marker(args.marker, dict(result, invocation=invocation and invocation["id"]))
    return 0


def _check(ctx, pl, args):
    """Re-verifies every selected run from its files and checks the coverage of every
    fully selected profile."""
    records = runs.collect(ctx, selected_runs(pl, args.families, args.profiles))
    census = census_check(ctx.out, pl["metadata_sha256"])
    entries, checks, redone = evaluate(
        pl, args.families, args.profiles, records, lambda rec: runs.load_receipts(ctx, rec), census
    )
    _mark_kept(ctx.out, entries)
    return entries, checks, redone, census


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


def _report(args):
    """Writes the report; returns the summary. With --checked, from the cross-check's
    marker; without, it re-verifies everything itself (the workflow's error handler).
    Its seconds count from the invocation's start, when there is one."""
    started = time.monotonic()
    invocation = _invocation(os.path.abspath(args.out))
    if invocation:
        started -= max(0.0, time.time() - invocation["started"])
    ctx, pl = _context(args)
    if args.checked:
        checked = _read_json(args.checked)
        entries, checks, redone, census = (checked[k] for k in ("entries", "checks", "redone", "census"))
    else:
        entries, checks, redone, census = _check(ctx, pl, args)
    smp = run_sifter(ctx.root, ctx.bindir, ctx.out)
    if smp.get("proved"):
        # The receipt is found again here, so whether it is kept is the samples job's word.
        smp["kept"] = not _made_here(ctx.out, SAMPLES, "receipt", smp.get("receipt"))
    summary, _ = publish(
        ctx.out, pl, args.families, args.profiles, entries, checks, smp, ctx.manifest, started, redone, census
    )
    return summary


def _ending(out, summary):
    """The end of the report and where it is, as ./run ends."""
    return screen(summary) + [
        "report: %s (every run), report.svg, summary.json" % os.path.join(out, "report.txt")
    ]


def report(args):
    """Exit 0 only when complete."""
    summary = _report(args)
    print("\n".join(_ending(os.path.abspath(args.out), summary)))
    if summary["complete"] and args.marker:
        _marker(args.marker, {"complete": True, "summary": "summary.json"})
    return 0 if summary["complete"] else 1


def closing(root, bindir, out, families, profiles, report_first):
    """The lines that end the workflow's log (its onsuccess and onerror hooks): the end
    of the report of this selection and its path, as ./run ends, from OUT/summary.json.
    The report is made first, re-verifying every run from its files, when a job failed
    (REPORT_FIRST: the report job never ran) or when the summary in OUT is not a
    complete one of this selection, so the verdict is never another invocation's."""
    summary = None
    if not report_first:
        try:
            summary = _read_json(os.path.join(out, "summary.json"))
        except Refused:
            summary = None
        if not (
            isinstance(summary, dict)
            and summary.get("complete") is True
            and summary.get("families") == list(families)
            and summary.get("profiles") == [int(p) for p in profiles]
        ):
            summary = None
    if summary is None:
        args = argparse.Namespace(
            job="report",
            root=root,
            bin=bindir,
            out=out,
            families=families,
            profiles=profiles,
            checked=None,
            marker=None,
        )
        try:
            with Shared(out):
                summary = _report(args)
        except Exception as e:  # the hook's one verdict, whatever stopped the report
            return "the report could not be made: %s\nNOT COMPLETE" % error_text(e)
    return "\n".join(_ending(out, summary))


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
        if args.job == "report":
            print("NOT COMPLETE")
        return 1
