"""The report: a table per family and profile with totals, an SVG chart of the
frames, and summary.json stating exactly what was proved. Each file is replaced
as a whole by rename, so a reader never sees half a report."""

import hashlib
import os
import time

from .chart import chart
from .evidence import attempt_names, recorded_runs, run_rel, superseded
from .files import dump_json, plural, replace_atomic, size_text
from .plan import PROFILES
from .untrusted import Refused, Tree


def results_sha256(entries):
    """The selection's results digest: SHA-256 over one line "<profile> <family>
    <frames> <frames_sha256>" per run, profiles in the order 51 42 33 411 321 222 3111
    2211 21111 111111, then family ascending. It depends on the frames alone, not on
    the chunk size, the runner, the machine or where OUT lies; None unless every
    entry is proved with its frames digest."""
    if not entries or any(not e["proved"] or not e.get("frames_sha256") for e in entries):
        return None
    h = hashlib.sha256()
    for e in sorted(entries, key=lambda e: (PROFILES.index(str(e["profile"])), e["family"])):
        h.update(
            b"%d %d %d %s\n" % (int(e["profile"]), e["family"], e["frames"], e["frames_sha256"].encode())
        )
    return h.hexdigest()


def build_summary(
    plan,
    families,
    profiles,
    entries,
    profile_checks,
    samples,
    manifest,
    elapsed,
    redone=(),
    not_selected=(),
    census=None,
    timing=None,
    history=None,
):
    """Families and profiles are integers throughout. HISTORY: (attempts, bytes) of
    the attempts in OUT that do not stand."""
    incomplete = [
        "family %d profile %s: %s" % (e["family"], e["profile"], "; ".join(e["problems"]))
        for e in entries
        if not e["proved"]
    ]
    incomplete += [
        "profile %s coverage: %s" % (p, "; ".join(c["problems"]))
        for p, c in profile_checks.items()
        if c["problems"]
    ]
    if not samples.get("proved"):
        incomplete.append("samples: %s" % samples.get("error", "not proved"))
    if census is None or not census["agrees"]:
        incomplete.append("census: " + census_sentence(census))
    return {
        "complete": not incomplete and len(entries) == len(families) * len(profiles),
        "results_sha256": results_sha256(entries),
        "metadata_sha256": plan["metadata_sha256"],
        "manifest_sha256": manifest.digest if manifest else None,
        "commit": manifest.commit if manifest else None,
        "families": list(families),
        "profiles": [int(p) for p in profiles],
        "runs": entries,
        "profile_coverage": [dict(profile=int(p), **c) for p, c in profile_checks.items()],
        "redone": list(redone),
        "not_selected": [{"family": f, "profile": int(p)} for f, p in not_selected],
        "totals": {
            "planned_frames": sum(e["planned_frames"] for e in entries),
            "frames": sum(e["frames"] for e in entries),
            "proved_frames": sum(e["frames"] for e in entries if e["proved"]),
            "chunks": sum(e["chunks"] for e in entries),
            "receipts": sum(e["receipts"] for e in entries),
            "runs": len(entries),
            "proved_runs": sum(1 for e in entries if e["proved"]),
        },
        "samples": samples,
        "census": census,
        "incomplete": incomplete,
        # Disk held by attempts that no longer stand: history, removable (docs/formats.md).
        "superseded": {"attempts": len(history[0]), "bytes": history[1]} if history else None,
        "seconds": round(elapsed, 3),
        # Where the time went (the built-in runner's invocation; null for the
        # workflow, whose jobs are separate processes): the wall time of planning,
        # and the processor time of the controller itself and of every program it ran.
        "timing": timing,
    }


def census_sentence(census):
    if census is None:
        return "no independent count was made"
    if census["agrees"]:
        return (
            "an independent count (Burnside's lemma over every closed cycle) gives framecount's frames "
            "in every profile of all %d families" % census["families"]
        )
    return "DISAGREES with framecount: " + "; ".join(
        "family %d profile %d: census %d, framecount %d"
        % (d["family"], d["profile"], d["census"], d["framecount"])
        for d in census["disagreements"]
    )


def _secs(x):
    return "-" if x is None else "%.2f" % x


def table(summary):
    lines = ["family profile      frames    chunks  receipts   seconds  status         frames SHA-256"]
    for e in summary["runs"]:
        lines.append(
            "%6d %7s %11d %9d %9d %9s  %-13s  %s"
            % (
                e["family"],
                e["profile"],
                e["frames"],
                e["chunks"],
                e["receipts"],
                _secs(e["seconds"]),
                ("proved" + (" (kept)" if e["kept"] else "")) if e["proved"] else "INCOMPLETE",
                e.get("frames_sha256") or "-",
            )
        )
    lines.append("")
    lines.append("profile      frames    chunks  receipts  runs proved")
    for p in summary["profiles"]:
        rs = [e for e in summary["runs"] if e["profile"] == p]
        lines.append(
            "%7s %11d %9d %9d %5d %6d"
            % (
                p,
                sum(e["frames"] for e in rs),
                sum(e["chunks"] for e in rs),
                sum(e["receipts"] for e in rs),
                len(rs),
                sum(1 for e in rs if e["proved"]),
            )
        )
    t = summary["totals"]
    lines.append(
        "%7s %11d %9d %9d %5d %6d"
        % ("total", t["frames"], t["chunks"], t["receipts"], t["runs"], t["proved_runs"])
    )
    lines.append("frames proved: %d of %d counted by framecount" % (t["proved_frames"], t["planned_frames"]))
    lines.append("")
    return "\n".join(lines + screen(summary)) + "\n"


def screen(summary):
    """The end of the report, the part printed on the terminal: frames by family and
    profile, what was proved beyond the runs, and the verdict. It fits one screen
    whatever the scope; the per-run tables are in report.txt."""
    lines = matrix(summary)
    lines.append("")
    covered = [
        "%s (0..%d)" % (c["profile"], c["profile_frames"] - 1)
        for c in summary["profile_coverage"]
        if not c["problems"]
    ]
    if covered:
        lines.append(
            "frame IDs covered exactly once: profile%s %s"
            % ("" if len(covered) == 1 else "s", ", ".join(covered))
        )
    for c in summary["profile_coverage"]:
        if c["problems"]:
            lines.append("profile %s: %s" % (c["profile"], "; ".join(c["problems"])))
    s = summary["samples"]
    lines.append(
        "samples: "
        + (
            "%d rows checked (%d relations, %d edges)"
            % (s["samples"], s["gp_relations_checked"], s["edges_checked"])
            if s.get("proved")
            else "NOT PROVED: " + s.get("error", "")
        )
    )
    lines.append("census: " + census_sentence(summary.get("census")))
    for r in summary.get("redone", []):
        lines.append(
            "redone: family %d profile %s: %s no longer verified: %s; it is kept as evidence"
            % (r["family"], r["profile"], r["attempt"], r["reason"])
        )
    for e in summary["runs"]:
        if e["proved"] and e.get("earlier_attempts"):
            lines.append(
                "retried: family %d profile %s: proved in %s; earlier attempts kept as evidence: %s"
                % (
                    e["family"],
                    e["profile"],
                    os.path.basename(e["attempt"]),
                    ", ".join(e["earlier_attempts"]),
                )
            )
    if summary.get("not_selected"):
        lines.append(
            "not selected by this run, recorded in this directory (./run verify checks every run): "
            + "; ".join(_run_list(summary["not_selected"]))
        )
    for reason in summary["incomplete"]:
        lines.append("incomplete: " + reason)
    old = summary.get("superseded")
    if old and old["attempts"]:
        lines.append(
            "superseded: %s (%s) of interrupted, failed or redone runs, kept as history; "
            "docs/formats.md says how to remove them"
            % (plural(old["attempts"], "attempt"), size_text(old["bytes"]))
        )
    lines.append(
        "results SHA-256 (%s): %s" % (plural(len(summary["runs"]), "run"), summary["results_sha256"])
        if summary.get("results_sha256")
        else "results SHA-256: none, not every selected run is proved"
    )
    lines.append(
        "COMPLETE: every selected run generated, audited and cross-checked"
        if summary["complete"]
        else "NOT COMPLETE"
    )
    return lines


def _run_list(runs):
    """["profile 51: families 0-2, 4", ...] for a list of {"family", "profile"}."""
    by_profile = {}
    for r in runs:
        by_profile.setdefault(r["profile"], []).append(r["family"])
    parts = []
    for p, fams in by_profile.items():
        ranges, start = [], None
        fams = sorted(fams)
        for i, f in enumerate(fams):
            if start is None:
                start = f
            if i + 1 == len(fams) or fams[i + 1] != f + 1:
                ranges.append(str(start) if start == f else "%d-%d" % (start, f))
                start = None
        parts.append("profile %s: famil%s %s" % (p, "y" if len(fams) == 1 else "ies", ", ".join(ranges)))
    return parts


def matrix(summary):
    """Frames by family (rows) and profile (columns), with totals; * marks a run
    that is not proved. Each column as wide as its widest entry, two spaces apart, so
    that the full scope's table fits a terminal of 100 columns."""
    cells = {(e["family"], e["profile"]): e for e in summary["runs"]}
    profs = summary["profiles"]
    rows = [("frames", [str(p) for p in profs] + ["total"])]
    for f in summary["families"]:
        texts, total = [], 0
        for p in profs:
            e = cells.get((f, p))
            total += e["frames"] if e else 0
            texts.append("-" if e is None else "%d%s" % (e["frames"], "" if e["proved"] else "*"))
        rows.append(("family %2d" % f, texts + [str(total)]))
    column_totals = [sum(e["frames"] for e in summary["runs"] if e["profile"] == p) for p in profs]
    rows.append(("total", [str(t) for t in column_totals] + [str(summary["totals"]["frames"])]))
    widths = [max(len(texts[i]) for _, texts in rows) + 2 for i in range(len(profs) + 1)]
    return [
        "%-9s%s" % (label, "".join("%*s" % (w, t) for w, t in zip(widths, texts))) for label, texts in rows
    ]


def write_report(out, summary):
    text = table(summary)
    replace_atomic(os.path.join(out, "report.txt"), text)
    replace_atomic(os.path.join(out, "report.svg"), chart(summary))
    replace_atomic(os.path.join(out, "summary.json"), dump_json(summary))
    return text


def publish(
    out, plan, families, profiles, entries, checks, samples, manifest, started, redone, census, timing=None
):
    """Writes the report of the cross-checked runs; returns the summary and the table.
    The runs recorded in OUT that were not selected are named, not checked: a narrower
    run never makes an earlier, wider result look absent."""
    chosen = {(e["family"], str(e["profile"])) for e in entries}
    not_selected = [fp for fp in recorded_runs(out) if fp not in chosen]
    for e in entries:
        e["earlier_attempts"] = earlier_attempts(out, e)
    summary = build_summary(
        plan,
        families,
        profiles,
        entries,
        checks,
        samples,
        manifest,
        time.monotonic() - started,
        redone,
        not_selected,
        census,
        timing,
        superseded(out),
    )
    return summary, write_report(out, summary)


def earlier_attempts(out, entry):
    """The run's attempt directories older than the one its entry stands on, relative
    to OUT: tries that failed, were lost with their job or interrupted, or a proved
    attempt replaced after damage. Nothing is ever removed by the pipeline, so they
    are all there (unless a user removed superseded attempts)."""
    if entry["attempt"] is None:
        return []
    base = run_rel(entry["family"], entry["profile"])
    try:
        found = [base + "/" + name for name in attempt_names(Tree(out), base)]
    except Refused:
        return []
    if entry["attempt"] not in found:
        return []
    return found[: found.index(entry["attempt"])]


def write_stopped(out, families, profiles, message):
    """The summary of a pipeline that stopped before it had any run to report. The
    message is already on standard error, so a summary that cannot be written is
    no news of its own."""
    try:
        os.makedirs(out, exist_ok=True)
        replace_atomic(
            os.path.join(out, "summary.json"),
            dump_json(
                {
                    "complete": False,
                    "runs": [],
                    "samples": None,
                    "incomplete": [message],
                    "families": list(families),
                    "profiles": [int(p) for p in profiles],
                }
            ),
        )
    except OSError:
        pass
