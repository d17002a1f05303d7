"""What people read, held to the evidence: summary.json, report.txt and report.svg are
derived again, by the functions that wrote them, from the verified runs, plan, census
and sample receipt, and compared with what the output directory holds. Only values
that honestly differ between two runs of the same selection are taken from
summary.json as they stand (docs/formats.md lists them): the times, whether a run was
kept from an earlier invocation, and the history of earlier and superseded attempts. Each difference is
a problem naming the file, the place and both values."""

from . import evidence
from .chart import chart
from .crosscheck import evaluate
from .files import excerpt
from .plan import FAMILIES, PROFILES, PlanError, census_check
from .report import build_summary, earlier_attempts, table
from .untrusted import Refused

# The report files a reader takes in: the full scope's are about 50 kB each.
REPORT_LIMIT = 64 << 20
# Differences named per file before the rest are only counted.
SHOWN_DIFFERENCES = 8


def selection(summary):
    """(families, profiles) the summary says were selected, or None when it does not
    say so plainly: lists of known families and profiles, in order, each once."""
    if not isinstance(summary, dict):
        return None
    fams, profs = summary.get("families"), summary.get("profiles")
    if not isinstance(fams, list) or not isinstance(profs, list) or not fams or not profs:
        return None
    if not all(_integer(f) and f in FAMILIES for f in fams):
        return None
    if not all(_integer(p) and str(p) in PROFILES for p in profs):
        return None
    profs = [str(p) for p in profs]
    if fams != sorted(set(fams)) or profs != sorted(set(profs), key=PROFILES.index):
        return None
    return tuple(fams), tuple(profs)


def differences(recorded, derived, path=""):
    """(place, recorded value, derived value) of every place where two JSON values
    differ, in document order; runs are named by family and profile."""
    if isinstance(recorded, dict) and isinstance(derived, dict):
        for k in derived:
            where = "%s.%s" % (path, k) if path else k
            if k not in recorded:
                yield where, "(absent)", derived[k]
            else:
                yield from differences(recorded[k], derived[k], where)
        for k in recorded:
            if k not in derived:
                yield ("%s.%s" % (path, k) if path else k), recorded[k], "(no such key)"
    elif isinstance(recorded, list) and isinstance(derived, list) and len(recorded) == len(derived):
        for i, (r, d) in enumerate(zip(recorded, derived)):
            name = "%s[%d]" % (path, i)
            if isinstance(d, dict) and "family" in d and "profile" in d and path in ("runs", "redone"):
                name = "%s[family %s profile %s]" % (path, d["family"], d["profile"])
            yield from differences(r, d, name)
    elif recorded != derived or type(recorded) is not type(derived):
        yield path, recorded, derived


def first_line_difference(recorded, derived):
    a, b = recorded.split("\n"), derived.split("\n")
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "line %d reads %s, the evidence gives %s" % (i + 1, excerpt(x), excerpt(y))
    return "it has %d lines, the evidence gives %d" % (len(a), len(b))


def _integer(x):
    return isinstance(x, int) and not isinstance(x, bool)


def _seconds(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool) and x >= 0


def _superseded(x):
    return x is None or (
        isinstance(x, dict)
        and set(x) == {"attempts", "bytes"}
        and all(_integer(v) and v >= 0 for v in x.values())
    )


def _timing(t):
    """The processor-time breakdown of the built-in runner, or null for the workflow."""
    if t is None:
        return True
    if not isinstance(t, dict) or set(t) != {"planning_seconds", "processor_seconds"}:
        return False
    cpu = t["processor_seconds"]
    return (
        _seconds(t["planning_seconds"])
        and isinstance(cpu, dict)
        and set(cpu) == {"controller", "programs"}
        and all(_seconds(v) for v in cpu.values())
    )


class Readback:
    """The reports of the output directory TREE against its verified evidence: PLANS
    (derived from the counts), VERDICTS (evidence.Judgement per run), SAMPLES (the
    checked sample receipt and its path, or None) and MANIFESTS."""

    def __init__(self, tree, summary, plans, verdicts, samples, manifests):
        self.tree = tree
        self.summary = summary
        self.plans = plans
        self.verdicts = verdicts
        self.samples = samples
        self.manifests = manifests
        self.problems = []

    def problem(self, line):
        self.problems.append(line)

    def judge(self):
        """The problems of summary.json, report.txt and report.svg."""
        if "results_sha256" not in self.summary:
            self.problem(
                "summary.json: written by an earlier version, which stated no results digest; run the same "
                "selection again to rewrite the report (every run that verifies is kept)"
            )
            return self.problems
        chosen = selection(self.summary)
        if chosen is None:
            self.problem(
                "summary.json: its families and profiles are not a selection (lists of known families "
                "and profiles, in order, each once)"
            )
            return self.problems
        derived = self.derived(*chosen)
        if derived is None:
            return self.problems
        differ = list(differences(self.summary, derived))
        for where, was, should in differ[:SHOWN_DIFFERENCES]:
            self.problem(
                "summary.json: %s is %s, the evidence gives %s" % (where, excerpt(was), excerpt(should))
            )
        if len(differ) > SHOWN_DIFFERENCES:
            self.problem(
                "summary.json: %d more values differ from the evidence" % (len(differ) - SHOWN_DIFFERENCES)
            )
        for name, text in (("report.txt", table(derived)), ("report.svg", chart(derived))):
            try:
                recorded = self.tree.text(name, REPORT_LIMIT, "report")
            except Refused as e:
                self.problem(str(e))
                continue
            if recorded != text:
                self.problem("%s: %s" % (name, first_line_difference(recorded, text)))
        return self.problems

    def claimed_runs(self):
        """{(family, profile): entry} of the summary's runs that name a known run."""
        runs = self.summary.get("runs")
        claimed = {}
        for r in runs if isinstance(runs, list) else []:
            if isinstance(r, dict) and _integer(r.get("family")) and _integer(r.get("profile")):
                claimed[(r["family"], str(r["profile"]))] = r
        return claimed

    def derived(self, families, profiles):
        """The summary the evidence gives for the selection, with the volatile values of
        OUT's summary.json; None (with a problem) where it cannot be made."""
        s = self.summary
        digest = s.get("metadata_sha256")
        plan = self.plans.get(digest) if isinstance(digest, str) else None
        if plan is None:
            return self.problem(
                "summary.json: names metadata %s, for which this directory holds no plan" % excerpt(digest)
            )
        manifest = None
        if s.get("manifest_sha256") is not None:
            manifest, trouble = self.manifests.get(s.get("manifest_sha256"))
            if trouble:
                return self.problem("summary.json: names a source manifest that does not stand: %s" % trouble)
        try:
            census = census_check(self.tree, digest)
        except PlanError as e:
            return self.problem(str(e))
        claimed = self.claimed_runs()
        records, receipts = {}, {}
        for f in families:
            for p in profiles:
                judged = self.verdicts.get((f, p))
                if judged is None or judged.attempt is None:
                    continue  # named already, as a run the summary lists without an attempt
                # Whether a run was kept describes the invocation, not the frames.
                kept = claimed.get((f, p), {}).get("kept") is True
                records[(f, p)] = dict(judged.record, kept=kept, frames_sha256=judged.frames_sha256)
                receipts[(f, p)] = judged.receipts
        entries, checks, redone = evaluate(
            plan, families, profiles, records, lambda rec: receipts[(rec["family"], rec["profile"])], census
        )
        for e in entries:
            mine = claimed.get((e["family"], str(e["profile"])), {})
            if mine.get("seconds") is None or _seconds(mine.get("seconds")):
                e["seconds"] = mine.get("seconds")
            # Earlier attempts are history, which may have been removed since.
            earlier = mine.get("earlier_attempts")
            if isinstance(earlier, list) and all(isinstance(a, str) for a in earlier):
                e["earlier_attempts"] = earlier
            else:
                e["earlier_attempts"] = earlier_attempts(self.tree.top, e)
        samples = {"proved": False, "error": "no proved sample check"}
        if self.samples is not None:
            value, rel = self.samples
            given = s.get("samples")
            samples = dict(
                value, proved=True, receipt=rel, kept=isinstance(given, dict) and given.get("kept") is True
            )
        chosen = {(e["family"], str(e["profile"])) for e in entries}
        not_selected = [fp for fp in evidence.recorded_runs(self.tree) if fp not in chosen]
        derived = build_summary(
            plan,
            families,
            profiles,
            entries,
            checks,
            samples,
            manifest,
            s["seconds"] if _seconds(s.get("seconds")) else 0,
            redone,
            not_selected,
            census,
            s.get("timing") if _timing(s.get("timing")) else None,
        )
        if _seconds(s.get("seconds")):
            derived["seconds"] = s["seconds"]
        # What superseded attempts held when the report was written: they may have been
        # removed since, which changes no result.
        if _superseded(s.get("superseded")):
            derived["superseded"] = s.get("superseded")
        return derived
