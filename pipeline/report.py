"""The report: a table per family and profile with totals, an SVG chart of the
frames, and summary.json stating exactly what was proved. Each file is replaced
as a whole by rename, so a reader never sees half a report."""

import math
import os
import time
from xml.sax.saxutils import escape

from .files import dump_json, replace_atomic


def build_summary(plan, families, profiles, entries, profile_checks, samples, manifest, elapsed):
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
    return {
        "complete": not incomplete and len(entries) == len(families) * len(profiles),
        "metadata_sha256": plan["metadata_sha256"],
        "manifest_sha256": manifest.digest if manifest else None,
        "commit": manifest.commit if manifest else None,
        "families": list(families),
        "profiles": list(profiles),
        "runs": entries,
        "profile_coverage": [dict(profile=p, **c) for p, c in profile_checks.items()],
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
        "incomplete": incomplete,
        "seconds": round(elapsed, 3),
    }


def _secs(x):
    return "-" if x is None else "%.2f" % x


def table(summary):
    lines = ["family profile      frames    chunks  receipts   seconds  status"]
    for e in summary["runs"]:
        lines.append(
            "%6d %7s %11d %9d %9d %9s  %s"
            % (
                e["family"],
                e["profile"],
                e["frames"],
                e["chunks"],
                e["receipts"],
                _secs(e["seconds"]),
                ("proved" + (" (kept)" if e["kept"] else "")) if e["proved"] else "INCOMPLETE",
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
    lines += matrix(summary)
    lines.append("")
    for c in summary["profile_coverage"]:
        lines.append(
            "profile %s: %s"
            % (
                c["profile"],
                "frame IDs 0..%d covered exactly once" % (c["profile_frames"] - 1)
                if not c["problems"]
                else "; ".join(c["problems"]),
            )
        )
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
    for reason in summary["incomplete"]:
        lines.append("incomplete: " + reason)
    lines.append(
        "COMPLETE: every selected run generated, audited and cross-checked"
        if summary["complete"]
        else "NOT COMPLETE"
    )
    return "\n".join(lines) + "\n"


def matrix(summary):
    """Frames by family (rows) and profile (columns), with totals; * marks a run
    that is not proved."""
    cells = {(e["family"], e["profile"]): e for e in summary["runs"]}
    profs = summary["profiles"]
    lines = ["frames   " + "".join("%12s" % p for p in profs) + "%13s" % "total"]
    for f in summary["families"]:
        row = "family %2d" % f
        total = 0
        for p in profs:
            e = cells.get((f, p))
            total += e["frames"] if e else 0
            row += "%12s" % ("-" if e is None else "%d%s" % (e["frames"], "" if e["proved"] else "*"))
        lines.append(row + "%13d" % total)
    lines.append(
        "total    "
        + "".join("%12d" % sum(e["frames"] for e in summary["runs"] if e["profile"] == p) for p in profs)
        + "%13d" % summary["totals"]["frames"]
    )
    return lines


def chart(summary):
    """Heat map, families down and profiles across; each cell shows its frames."""
    fams = summary["families"]
    profs = summary["profiles"]
    cell_w, cell_h, left, top = 78, 24, 70, 50
    width = left + cell_w * len(profs) + 20
    height = top + cell_h * len(fams) + 40
    cells = {(e["family"], e["profile"]): e for e in summary["runs"]}
    peak = max([e["frames"] for e in summary["runs"]] + [1])
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
        'font-size="11">' % (width, height),
        '<text x="%d" y="18" font-size="14">Frames per family and profile</text>' % left,
    ]
    for j, p in enumerate(profs):
        out.append(
            '<text x="%d" y="%d" text-anchor="middle">%s</text>'
            % (left + cell_w * j + cell_w // 2, top - 8, escape(p))
        )
    for i, f in enumerate(fams):
        y = top + cell_h * i
        out.append('<text x="%d" y="%d" text-anchor="end">family %d</text>' % (left - 6, y + 16, f))
        for j, p in enumerate(profs):
            e = cells.get((f, p))
            x = left + cell_w * j
            frames = e["frames"] if e else 0
            level = math.log1p(frames) / math.log1p(peak) if peak else 0
            shade = int(255 - 175 * level)
            stroke = "#000" if e and e["proved"] else "#d00"
            out.append(
                '<rect x="%d" y="%d" width="%d" height="%d" fill="rgb(%d,%d,255)" stroke="%s"/>'
                % (x, y, cell_w, cell_h, shade, shade, stroke)
            )
            out.append(
                '<text x="%d" y="%d" text-anchor="middle">%d</text>' % (x + cell_w // 2, y + 16, frames)
            )
    out.append(
        '<text x="%d" y="%d">Red outline: not proved. Shade: log of frames.</text>' % (left, height - 12)
    )
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write_report(out, summary):
    text = table(summary)
    replace_atomic(os.path.join(out, "report.txt"), text)
    replace_atomic(os.path.join(out, "report.svg"), chart(summary))
    replace_atomic(os.path.join(out, "summary.json"), dump_json(summary))
    return text


def publish(out, plan, families, profiles, entries, checks, samples, manifest, started):
    """Writes the report of the cross-checked runs; returns the summary and the table."""
    summary = build_summary(
        plan, families, profiles, entries, checks, samples, manifest, time.monotonic() - started
    )
    return summary, write_report(out, summary)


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
                    "profiles": list(profiles),
                }
            ),
        )
    except OSError:
        pass
