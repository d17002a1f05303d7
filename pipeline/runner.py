"""The built-in runner: plan, then every selected run with N workers (resuming
what still verifies), the per-profile coverage, the sample check and the report.
The Snakemake workflow calls the same steps one job at a time."""

import concurrent.futures
import os
import sys
import time

from . import crosscheck, plan as planning, runs
from .manifest import build_manifest
from .plan import FAMILIES
from .progress import Progress
from .report import build_summary, run_entry, write_report
from .scheduler import Slots
from .sifting import run_sifter


def make_plan(root, bindir, out, workers):
    digest = planning.metadata_digest(root)
    todo = [f for f in FAMILIES if not os.path.exists(planning.count_path(out, digest, f))]
    if todo:
        print("planning: counting %d families with framecount" % len(todo), file=sys.stderr, flush=True)

    def count(f):
        fresh = f in todo
        c = planning.count_family(root, bindir, out, digest, f)
        if fresh:
            print(
                "planning: family %d has %d frames (%.1f s)" % (f, c["all_profiles_frames"], c["seconds"]),
                file=sys.stderr,
                flush=True,
            )
        return c

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        counts = list(pool.map(count, FAMILIES))
    return planning.write_plan(out, digest, dict(zip(FAMILIES, counts)))


def selected_runs(plan, families, profiles):
    return [r for r in plan["runs"] if r["family"] in families and r["profile"] in profiles]


def profile_checks(plan, families, profiles, records, load):
    """Coverage of 0 .. PROFILE_FRAMES-1, for each profile whose sixteen families are
    all selected. LOAD(record) gives a proved record's receipts."""
    checks = {}
    for p in profiles:
        if set(families) != set(FAMILIES):
            continue
        fams = []
        problems = []
        for f in FAMILIES:
            rec = records.get((f, p))
            if rec is None or not rec["proved"]:
                problems.append("family %d is not proved" % f)
                continue
            fams.append((f, load(rec)))
        if not problems:
            problems = crosscheck.check_profile(plan["profile_frames"][p], fams)
        checks[p] = {"profile_frames": plan["profile_frames"][p], "problems": problems}
    return checks


def evaluate(plan, families, profiles, records, load):
    """The cross-checks over runs: each selected run's entry, and the coverage of
    every fully selected profile."""
    entries = [
        run_entry(r, records.get((r["family"], r["profile"])))
        for r in selected_runs(plan, families, profiles)
    ]
    return entries, profile_checks(plan, families, profiles, records, load)


def publish(out, plan, families, profiles, entries, checks, samples, manifest, started):
    summary = build_summary(
        plan, families, profiles, entries, checks, samples, manifest, time.monotonic() - started
    )
    return summary, write_report(out, summary)


def finish(out, plan, families, profiles, records, manifest, samples, started, load):
    entries, checks = evaluate(plan, families, profiles, records, load)
    return publish(out, plan, families, profiles, entries, checks, samples, manifest, started)


def run_all(root, bindir, out, families, profiles, workers, chunk_frames, tty=None):
    started = time.monotonic()
    os.makedirs(out, exist_ok=True)
    manifest = build_manifest(root, bindir, out)
    plan = make_plan(root, bindir, out, workers)
    chosen = selected_runs(plan, families, profiles)
    slots = Slots(workers)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as audit_pool:
        ctx = runs.Context(
            root, bindir, out, chunk_frames, manifest, plan["metadata_sha256"], slots, audit_pool
        )
        records = {}
        pending = []
        for r in chosen:
            kept = runs.find_proved(ctx, r)
            if kept is not None:
                records[(r["family"], r["profile"])] = kept
            else:
                pending.append(r)
        if len(chosen) - len(pending):
            print(
                "keeping %d proved runs from earlier attempts" % (len(chosen) - len(pending)), file=sys.stderr
            )
        # Longest families first, so the last workers do not idle behind one long run.
        secs = plan["family_seconds"]
        pending.sort(key=lambda r: (-secs[str(r["family"])], -r["family_frames"]))
        progress = Progress(
            len(pending),
            {(r["family"], r["profile"]): secs[str(r["family"])] + 0.05 for r in pending},
            tty=tty,
        )
        ctx.progress = progress
        if pending:
            gen_pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(len(pending), 64))
            try:
                for rec in gen_pool.map(lambda r: runs.execute(ctx, r), pending):
                    records[(rec["family"], rec["profile"])] = rec
            except KeyboardInterrupt:
                # Runs not yet started stay unstarted; running ones end with their
                # spindle (which got the same interrupt) and record what they have.
                ctx.stopping = True
                gen_pool.shutdown(wait=True, cancel_futures=True)
                raise
            gen_pool.shutdown()
        progress.close()
    samples = run_sifter(root, bindir, out)
    summary, text = finish(
        out,
        plan,
        families,
        profiles,
        records,
        manifest,
        samples,
        started,
        lambda rec: runs.load_receipts(ctx, rec),
    )
    return summary, text
