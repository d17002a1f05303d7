"""The built-in runner: plan, then every selected run with N workers (keeping each
recorded attempt that still verifies, redoing the rest), the cross-checks, the
sample check and the report. The Snakemake jobs call the same functions, one job at
a time. The caller holds the controller's lock on OUT."""

import concurrent.futures
import os
import resource
import sys
import time

from . import runs
from .crosscheck import evaluate
from .files import plural
from .manifest import build_manifest
from .plan import census_check, make_plan, selected_runs
from .progress import Progress
from .report import publish
from .scheduler import Slots
from .sifting import run_sifter


def _say(line):
    print(line, file=sys.stderr, flush=True)


def run_all(root, bindir, out, families, profiles, workers, chunk_frames, tty=None):
    started = time.monotonic()
    os.makedirs(out, exist_ok=True)
    manifest = build_manifest(root, bindir, out)
    plan = make_plan(root, bindir, out, workers=workers, log=_say)
    planned = time.monotonic()
    chosen = selected_runs(plan, families, profiles)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as audit_pool:
        ctx = runs.Context(
            root,
            bindir,
            out,
            manifest,
            plan["metadata_sha256"],
            plan=plan,
            chunk_frames=chunk_frames,
            slots=Slots.for_workers(workers),
            audit_pool=audit_pool,
        )
        records = {}
        pending = []
        verdicts = runs.judge_all(ctx, chosen, workers)
        for r, judged in zip(chosen, verdicts):
            if judged.kept:
                records[(r["family"], r["profile"])] = runs.settle(ctx, r, judged)
            else:
                pending.append((r, judged))
        if len(chosen) - len(pending):
            print(
                "keeping %s from earlier attempts" % plural(len(chosen) - len(pending), "proved run"),
                file=sys.stderr,
            )
        # Longest families first, so the last workers do not idle behind one long run.
        secs = plan["family_seconds"]
        pending.sort(key=lambda rj: (-secs[str(rj[0]["family"])], -rj[0]["family_frames"]))
        progress = Progress(
            len(pending),
            {(r["family"], r["profile"]): secs[str(r["family"])] + 0.05 for r, _ in pending},
            tty=tty,
        )
        ctx.progress = progress
        if pending:
            gen_pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(len(pending), 64))
            try:
                for rec in gen_pool.map(lambda rj: runs.settle(ctx, rj[0], rj[1], say=_say), pending):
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
    census = census_check(out, plan["metadata_sha256"])
    entries, checks, redone = evaluate(
        plan, families, profiles, records, lambda rec: runs.load_receipts(ctx, rec), census
    )
    return publish(
        out,
        plan,
        families,
        profiles,
        entries,
        checks,
        samples,
        manifest,
        started,
        redone,
        census,
        timing(planned - started),
    )


def timing(planning_seconds):
    """The summary's "timing": planning's wall time, and the processor time of this
    process and of every program it ran (the children it waited for)."""
    cpu = lambda who: round(sum(getattr(resource.getrusage(who), k) for k in ("ru_utime", "ru_stime")), 3)
    return {
        "planning_seconds": round(planning_seconds, 3),
        "processor_seconds": {
            "controller": cpu(resource.RUSAGE_SELF),
            "programs": cpu(resource.RUSAGE_CHILDREN),
        },
    }
