"""What no single receipt can prove: that the chunks of a run cover its planned
frame interval exactly once and in delivery order, and that the families of a
profile together cover the profile's whole frame-ID space. The built-in runner
and the workflow's cross-check job both judge their records here."""

from .plan import FAMILIES, run_name, selected_runs
from .protocol import order_tag


def check_run(run, chunks, receipts):
    """CHUNKS: the announced chunk lines in announcement order; RECEIPTS: the
    receipts in any order. Returns a list of problems (empty when proved)."""
    problems = []
    start = run["family_first"]
    stop = start + run["family_frames"]
    if len(receipts) != len(chunks):
        problems.append("%d chunks announced but %d receipts" % (len(chunks), len(receipts)))
    firsts = [c["first"] for c in chunks]
    if firsts != sorted(firsts):
        problems.append("chunks were announced out of frame-ID order")
    by_digest = {c["chunk_sha256"]: c for c in chunks}
    for r in receipts:
        c = by_digest.get(r["chunk_sha256"])
        if c is None:
            problems.append(
                "receipt for frames %d..%d audits no announced chunk" % (r["first"], r["end"] - 1)
            )
        elif (c["first"], c["end"]) != (r["first"], r["end"]):
            problems.append(
                "receipt for frames %d..%d audits the chunk announced for %d..%d"
                % (r["first"], r["end"] - 1, c["first"], c["end"] - 1)
            )
    # Coverage in chunk order: every frame ID of the interval exactly once.
    ordered = sorted(receipts, key=lambda r: (r["first"], r["end"]))
    at = start
    previous = None
    for r in ordered:
        if r["first"] > at:
            problems.append("frames %d..%d have no receipt" % (at, r["first"] - 1))
        elif r["first"] < at:
            problems.append("frames %d..%d are covered twice" % (r["first"], min(at, r["end"]) - 1))
        if previous is not None:
            if order_tag(r["first_order_tag"], "tag") <= order_tag(previous["last_order_tag"], "tag"):
                problems.append(
                    "chunk at frame %d does not continue the order of the chunk before it" % r["first"]
                )
            if r["first_original_type_ordinal"] <= previous["last_original_type_ordinal"]:
                problems.append("chunk at frame %d does not continue the type ordinals" % r["first"])
        at = max(at, r["end"])
        previous = r
    if at < stop:
        problems.append("frames %d..%d have no receipt" % (at, stop - 1))
    elif at > stop:
        problems.append("receipts reach frame %d, beyond the planned end %d" % (at - 1, stop - 1))
    total = sum(r["frames"] for r in receipts)
    if total != run["family_frames"]:
        problems.append("receipts hold %d frames, the plan %d" % (total, run["family_frames"]))
    return problems


def check_profile(profile_frames, families):
    """FAMILIES: (family, receipts) for all sixteen families of one profile, in
    family order. Their receipts, read in that order, must tile 0 .. PROFILE_FRAMES-1."""
    problems = []
    at = 0
    for family, receipts in families:
        for r in sorted(receipts, key=lambda r: (r["first"], r["end"])):
            if r["first"] != at:
                problems.append(
                    "family %d: chunk at frame %d where frame %d was due" % (family, r["first"], at)
                )
            at = max(at, r["end"])
    if at != profile_frames:
        problems.append("families cover frame IDs up to %d, the profile has %d" % (at, profile_frames))
    return problems


def run_entry(run, record):
    """The summary's view of one selected run; RECORD is None when it never ran."""
    entry = {
        "family": run["family"],
        "profile": int(run["profile"]),
        "planned_frames": run["family_frames"],
        "frames": 0,
        "chunks": 0,
        "receipts": 0,
        "seconds": None,
        "proved": False,
        "attempt": None,
        "kept": False,
        "problems": ["not run"],
        "frames_sha256": None,
    }
    if record is not None:
        summary = record.get("summary") or {}
        entry.update(
            {
                "frames": sum(c["frames"] for c in record["chunks"]) if record["chunks"] else 0,
                "chunks": len(record["chunks"]),
                "receipts": len(record["receipts"]),
                "seconds": summary.get("seconds", record.get("seconds")),
                "proved": bool(record["proved"]),
                "attempt": record["attempt"]
                and "runs/%s/%s" % (run_name(run["family"], run["profile"]), record["attempt"]),
                "kept": bool(record.get("kept")),
                "problems": list(record["problems"]),
                "frames_sha256": record.get("frames_sha256") if record["proved"] else None,
            }
        )
    return entry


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
            problems = check_profile(plan["profile_frames"][p], fams)
        checks[p] = {"profile_frames": plan["profile_frames"][p], "problems": problems}
    return checks


def redone(plan, families, profiles, records):
    """The selected runs whose current attempt replaced a recorded attempt that no
    longer verified: {"family", "profile", "attempt", "reason"} each."""
    found = []
    for r in selected_runs(plan, families, profiles):
        rec = records.get((r["family"], r["profile"]))
        why = rec.get("redone") if rec else None
        if isinstance(why, dict):
            found.append(
                {
                    "family": r["family"],
                    "profile": int(r["profile"]),
                    "attempt": why.get("attempt"),
                    "reason": why.get("reason"),
                }
            )
    return found


def census_problems(census, family):
    """Why CENSUS (plan.census_check) keeps the runs of FAMILY from being proved: the
    plan's counts are framecount's, and a run is proved only where an independent
    count gives the same numbers in every profile."""
    return [
        "the census counts %d frames of profile %s, framecount %d"
        % (d["census"], d["profile"], d["framecount"])
        for d in census["disagreements"]
        if d["family"] == family
    ]


def evaluate(plan, families, profiles, records, load, census):
    """The cross-checks over runs: each selected run's entry, the coverage of every
    fully selected profile, and the runs redone after damage. RECORDS: (family,
    profile) -> record; CENSUS: plan.census_check of the plan."""
    entries = [
        run_entry(r, records.get((r["family"], r["profile"])))
        for r in selected_runs(plan, families, profiles)
    ]
    for e in entries:
        disagreement = census_problems(census, e["family"])
        if disagreement:
            e["proved"] = False
            e["problems"] = [p for p in e["problems"] if p != "not run"] + disagreement
            e["frames_sha256"] = None
    return (
        entries,
        profile_checks(plan, families, profiles, records, load),
        redone(plan, families, profiles, records),
    )
