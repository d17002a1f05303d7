"""`verify OUT`: judges a finished output directory from its files alone and writes
nothing in it. For every run in OUT it checks the recorded attempt as a rerun would
(evidence.judge: every chunk re-hashed, every receipt, header, summary line and the
run's cross-check); every plan is derived again from the counts it was made from;
every profile whose sixteen families are all in OUT must tile its frame IDs; the
sample check's receipt must belong to inputs a manifest of OUT records. With
--reaudit, assayer audits every chunk again (and sifter checks the samples again),
writing its receipts into a temporary directory outside OUT, and its verdicts must
equal the recorded ones.

One line per problem, naming the file relative to OUT (or the run, F<family>_P<profile>),
then "VERIFIED: ..." (exit 0) or "NOT VERIFIED: N problems" (exit 1)."""

import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from . import evidence
from .crosscheck import check_profile
from .files import attempts, error_text, plural, read_json, sha256_bytes, sha256_file
from .lock import writer_note
from .manifest import MissingProgram, find_program
from .plan import FAMILIES, PROFILES, PlanError, derive_runs, parse_census, parse_count, run_name
from .protocol import RECEIPT_KEYS, ProtocolError, check_sifter_receipt, parse_object
from .sifting import INPUTS, count_rows

COORDINATES = "hexagon/coordinates.txt"
# What a receipt says about the assayer that wrote it rather than about the chunk.
PROVENANCE = (
    "auditor_source_sha256",
    "canonicality_base_source_sha256",
    "frame_source_sha256",
    "binary_sha256",
)
VOLATILE = ("seconds",)


class Meter:
    """One rewritten status line on a terminal; nothing otherwise."""

    def __init__(self, stream, tty):
        self.stream = stream
        self.tty = stream.isatty() if tty is None else tty
        self.lock = threading.Lock()
        self.hashed = 0
        self.total = 0
        self.audited = 0
        self.to_audit = 0
        self.shown = 0.0

    def hashed_bytes(self, n):
        with self.lock:
            self.hashed += n
            self._show()

    def audit_done(self):
        with self.lock:
            self.audited += 1
            self._show()

    def _show(self, force=False):
        if not self.tty:
            return
        now = time.monotonic()
        if force or now - self.shown > 0.2:
            self.shown = now
            text = "verify: hashed %s of %s" % (_size(self.hashed), _size(self.total))
            if self.to_audit:
                text += ", re-audited %d of %d chunks" % (self.audited, self.to_audit)
            self.stream.write("\r\033[K" + text)
            self.stream.flush()

    def close(self):
        if self.tty:
            self.stream.write("\r\033[K")
            self.stream.flush()


def _size(n):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return "%d bytes" % n


def check_plans(out):
    """({digest: plan derived from its counts}, problems) for every plan in OUT. A
    plan.json must be exactly what its sixteen family counts give; the derived plan,
    not the file, is what the runs are then held to."""
    plans, problems = {}, []
    top = os.path.join(out, "plan")
    for digest in sorted(os.listdir(top)) if os.path.isdir(top) else []:
        directory = os.path.join(top, digest)
        plan_file = os.path.join(directory, "plan.json")
        if not os.path.exists(plan_file):
            continue  # counting never finished; a run planned from it is refused below
        counts = {}
        for f in FAMILIES:
            path = os.path.join(directory, "family-%02d.json" % f)
            try:
                with open(path, "rb") as fh:
                    counts[f] = parse_count(fh.read().decode(), f)
            except FileNotFoundError:
                problems.append("%s: missing" % os.path.relpath(path, out))
            except (OSError, UnicodeDecodeError, PlanError) as e:
                problems.append("%s: %s" % (os.path.relpath(path, out), error_text(e)))
        if len(counts) != len(FAMILIES):
            continue
        problems += census_problems(out, directory, counts)
        try:
            profile_frames, runs = derive_runs(counts)
        except PlanError as e:
            problems.append("plan/%s: %s" % (digest, e))
            continue
        derived = {
            "metadata_sha256": digest,
            "profile_frames": profile_frames,
            "family_seconds": {str(f): counts[f].get("seconds", 0) for f in FAMILIES},
            "runs": runs,
        }
        try:
            recorded = read_json(plan_file)
        except (OSError, ValueError) as e:
            recorded = None
            problems.append("%s: unreadable (%s)" % (os.path.relpath(plan_file, out), error_text(e)))
        if recorded is not None and recorded != derived:
            problems.append("%s: %s" % (os.path.relpath(plan_file, out), _plan_difference(recorded, derived)))
        plans[digest] = derived
    return plans, problems


def census_problems(out, directory, counts):
    """The census's independent count of every family, beside framecount's COUNTS in
    the plan DIRECTORY: it must be there and agree in every profile."""
    problems = []
    for f in FAMILIES:
        path = os.path.join(directory, "census-%02d.json" % f)
        rel = os.path.relpath(path, out)
        try:
            with open(path, "rb") as fh:
                census = parse_census(fh.read().decode(), f)
        except FileNotFoundError:
            problems.append("%s: missing (no independent count of family %d)" % (rel, f))
            continue
        except (OSError, UnicodeDecodeError, PlanError) as e:
            problems.append("%s: %s" % (rel, error_text(e)))
            continue
        for p in PROFILES:
            if census["frames"][p] != counts[f]["frames"][p]:
                problems.append(
                    "%s: the census counts %d frames of profile %s, framecount %d (family-%02d.json)"
                    % (rel, census["frames"][p], p, counts[f]["frames"][p], f)
                )
    return problems


def _plan_difference(recorded, derived):
    what = "does not follow from the family counts beside it"
    if not isinstance(recorded, dict):
        return what + ": not a plan"
    for r, d in zip(recorded.get("runs") or [], derived["runs"]):
        if r != d:
            key = next((k for k in d if not isinstance(r, dict) or r.get(k) != d[k]), None)
            return "%s: family %d profile %s %s is %r, the counts give %r" % (
                what,
                d["family"],
                d["profile"],
                key,
                r.get(key) if isinstance(r, dict) else r,
                d[key],
            )
    key = next((k for k in derived if recorded.get(k) != derived[k]), None)
    return "%s: %s" % (what, '"%s" differs' % key if key else "it holds more")


def read_summary(out):
    """(summary or None, problem or None)."""
    path = os.path.join(out, "summary.json")
    try:
        summary = read_json(path)
    except FileNotFoundError:
        return None, "summary.json: missing, so nothing says which runs this directory should hold"
    except (OSError, ValueError) as e:
        return None, "summary.json: unreadable (%s)" % error_text(e)
    if not isinstance(summary, dict):
        return None, "summary.json: not a summary"
    return summary, None


def listed_runs(summary):
    """(family, profile) of every run the summary names, selected or not."""
    found = []
    for item in list(summary.get("runs") or []) + list(summary.get("not_selected") or []):
        try:
            key = (int(item["family"]), str(item["profile"]))
        except (KeyError, TypeError, ValueError):
            continue
        if key[0] in FAMILIES and key[1] in PROFILES:
            found.append(key)
    return found


class Verification:
    def __init__(self, out, root, bindir, jobs, meter):
        self.out = out
        self.root = root
        self.bindir = bindir
        self.jobs = jobs
        self.meter = meter
        self.problems = []
        self.notes = []
        self.manifests = evidence.Manifests(out)

    def problem(self, line):
        self.problems.append(line)

    def runs(self, keys, plans):
        """{key: Judgement} of every run; problems for those that do not verify."""
        total = 0
        for f, p in keys:
            _, record, _ = evidence.recorded_attempt(self.out, f, p)
            try:
                total += sum(c["chunk_bytes"] for c in record["chunks"]) if record else 0
            except (KeyError, TypeError):
                pass
        self.meter.total = total
        verdicts = evidence.judge_all(self.out, keys, plans, self.jobs, self.meter.hashed_bytes)
        for (f, p), judged in verdicts.items():
            name = run_name(f, p)
            if judged.attempt is None:
                newest = _newest_outcome(self.out, f, p)
                self.problem("%s: no attempt is recorded as proved%s" % (name, newest))
            self.problems.extend(judged.problems)
            why = (judged.record or {}).get("redone") if isinstance(judged.record, dict) else None
            if isinstance(why, dict):
                self.notes.append(
                    "note: %s replaced %s, which no longer verified: %s"
                    % (evidence.relative(self.out, judged.attempt), why.get("attempt"), why.get("reason"))
                )
        return verdicts

    def tilings(self, verdicts, plans):
        """The profiles whose sixteen families are all in OUT, checked for tiling."""
        tiled = []
        for digest, plan in plans.items():
            for p in PROFILES:
                judged = [verdicts.get((f, p)) for f in FAMILIES]
                if any(j is None or j.attempt is None for j in judged):
                    continue
                if any(j.record.get("metadata_sha256") != digest for j in judged):
                    continue
                if any(j.problems for j in judged):
                    continue  # their problems are reported; a tiling of them would say nothing new
                problems = check_profile(
                    plan["profile_frames"][p], [(f, j.receipts) for f, j in zip(FAMILIES, judged)]
                )
                self.problems.extend("profile %s: %s" % (p, x) for x in problems)
                if not problems:
                    tiled.append(p)
        return tiled

    def samples(self, summary, reaudit, scratch):
        """Rows of the recorded sample check, or None when it does not verify."""
        s = summary.get("samples") if summary else None
        if not isinstance(s, dict) or s.get("proved") is not True or not isinstance(s.get("receipt"), str):
            self.problem("summary.json: records no proved sample check")
            return None
        rel = s["receipt"]
        parts = rel.split("/")
        path = os.path.join(self.out, rel)
        if (
            len(parts) != 4
            or parts[0] != "samples"
            or parts[3] != "receipt.json"
            or not parts[2].startswith("attempt-")
        ):
            self.problem(
                "summary.json: names %r as the sample receipt, not samples/<key>/attempt-<k>/receipt.json"
                % rel
            )
            return None
        manifest = self._manifest_for_samples(parts[1])
        if manifest is None:
            self.problem("samples/%s: names inputs that no manifest in this directory records" % parts[1])
            return None
        try:
            with open(path, "rb") as f:
                text = f.read().decode()
            value = json.loads(text)
            rows = value["samples"] if isinstance(value, dict) else None
            repo_rows = os.path.join(self.root, INPUTS[2])
            if os.path.isfile(repo_rows) and sha256_file(repo_rows) == manifest.files.get(INPUTS[2]):
                rows = count_rows(repo_rows)
            value = check_sifter_receipt(text, rows)
        except FileNotFoundError:
            self.problem("%s: missing" % rel)
            return None
        except (OSError, ValueError, KeyError, RuntimeError, UnicodeDecodeError) as e:
            self.problem("%s: %s" % (rel, error_text(e)))
            return None
        claimed = {k: s.get(k) for k in value}
        if claimed != value:
            self.problem("summary.json: its samples differ from %s" % rel)
        if reaudit:
            self._sift_again(manifest, value, rel, scratch)
        return value["samples"]

    def _manifest_for_samples(self, key):
        directory = os.path.join(self.out, "manifests")
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            if not (name.startswith("manifest-") and name.endswith(".txt")):
                continue
            m, trouble = self.manifests.get(name[len("manifest-") : -len(".txt")])
            if trouble:
                self.problem(trouble)
                continue
            if any(m.files.get(p) is None for p in INPUTS) or m.programs.get("sifter") is None:
                continue
            if (
                sha256_bytes("".join(m.files[p] for p in INPUTS).encode() + m.programs["sifter"].encode())
                == key
            ):
                return m
        return None

    def _sift_again(self, manifest, recorded, rel, scratch):
        for p in INPUTS:
            if sha256_file(os.path.join(self.root, p)) != manifest.files.get(p):
                self.problem(
                    "%s: %s here is not the one the samples were checked with; not re-checked" % (rel, p)
                )
                return
        try:
            exe = find_program(self.bindir, "sifter")
        except MissingProgram as e:
            self.problem(str(e))
            return
        receipt = os.path.join(scratch, "samples.receipt.json")
        proc = subprocess.run(
            [exe, *INPUTS, receipt],
            cwd=self.root,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        if proc.returncode != 0:
            self.problem(
                "%s: sifter now fails: %s" % (rel, proc.stderr.decode(errors="replace").strip()[:300])
            )
            return
        with open(receipt, "rb") as f:
            again = json.loads(f.read().decode())
        if again != recorded:
            keys = [k for k in recorded if again.get(k) != recorded.get(k)]
            self.problem("%s: sifter now gives another %s" % (rel, ", ".join(keys) or "receipt"))

    def reaudit(self, verdicts, scratch):
        """assayer on every recorded chunk again; returns how many chunks agreed."""
        coordinates = os.path.join(self.root, COORDINATES)
        try:
            exe = find_program(self.bindir, "assayer")
        except MissingProgram as e:
            self.problem(str(e))
            return 0
        work = []
        for (f, p), judged in verdicts.items():
            if judged.attempt is None or not isinstance(judged.record, dict):
                continue
            record = judged.record
            manifest, trouble = self.manifests.get(record.get("manifest_sha256"))
            if manifest is None:
                continue  # reported by the run's check
            for c in record.get("chunks") or []:
                try:
                    path = evidence.chunk_path_of(self.out, judged.attempt, f, c)
                except (ProtocolError, KeyError, TypeError):
                    continue
                if os.path.isfile(path):
                    work.append((judged.attempt, path, manifest))
        recorded_coordinates = {m.files.get(COORDINATES) for _, _, m in work}
        try:
            here = sha256_file(coordinates)
        except OSError as e:
            self.problem("%s: %s; nothing re-audited" % (COORDINATES, error_text(e)))
            return 0
        if recorded_coordinates - {here}:
            self.problem(
                "%s here is not the file the receipts were audited with (%s); nothing re-audited"
                % (COORDINATES, ", ".join(sorted(str(d)[:12] + "…" for d in recorded_coordinates - {here})))
            )
            return 0
        self.meter.to_audit = len(work)
        differing = set()
        agreed = 0

        def audit(item):
            attempt, path, manifest = item
            name = os.path.basename(path)
            receipt = os.path.join(
                scratch,
                "%s.%s.%s" % (os.path.basename(os.path.dirname(attempt)), os.path.basename(attempt), name),
            )
            proc = subprocess.run(
                [exe, path, COORDINATES, receipt, manifest.path],
                cwd=self.root,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
            )
            self.meter.audit_done()
            return item, proc, receipt

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, self.jobs)) as pool:
            for (attempt, path, manifest), proc, receipt in pool.map(audit, work):
                rel = evidence.relative(self.out, path)
                if proc.returncode != 0:
                    self.problem(
                        "%s: assayer now fails: %s"
                        % (rel, proc.stderr.decode(errors="replace").strip()[:300])
                    )
                    continue
                recorded_path = os.path.join(
                    attempt, evidence.RECEIPTS, os.path.basename(path) + evidence.RECEIPT_SUFFIX
                )
                try:
                    with open(receipt, "rb") as f:
                        again = parse_object(f.read().decode(), RECEIPT_KEYS, "receipt")
                    with open(recorded_path, "rb") as f:
                        recorded = parse_object(f.read().decode(), RECEIPT_KEYS, "receipt")
                except (OSError, ValueError, ProtocolError) as e:
                    self.problem("%s: %s" % (evidence.relative(self.out, recorded_path), error_text(e)))
                    continue
                verdict = [
                    k for k in RECEIPT_KEYS if k not in PROVENANCE + VOLATILE and again[k] != recorded[k]
                ]
                if verdict:
                    self.problem(
                        "%s: assayer now gives another %s"
                        % (evidence.relative(self.out, recorded_path), ", ".join(verdict))
                    )
                    continue
                differing.update(k for k in PROVENANCE if again[k] != recorded[k])
                agreed += 1
        if differing:
            # Another build of assayer re-proving the chunks is as good a check as the
            # recorded one: its verdicts are compared, its own digests are merely news.
            self.notes.append(
                "note: the assayer that re-audited differs from the recorded one in %s; "
                "verdicts compared key by key, the receipts' provenance is the recorded program's"
                % ", ".join(sorted(differing))
            )
        return agreed


def _newest_outcome(out, family, profile):
    tried = attempts(evidence.run_dir(out, family, profile))
    if not tried:
        return ""
    try:
        record = read_json(os.path.join(tried[-1], evidence.RESULT))
        why = "; ".join(record.get("problems") or []) or "not proved"
    except (OSError, ValueError, AttributeError):
        why = "no outcome recorded"
    return " (newest: %s: %s)" % (evidence.relative(out, tried[-1]), why)


def verify(out, root, bindir, reaudit=False, jobs=None, stdout=None, stderr=None, tty=None):
    """Prints the problems and the verdict; returns the exit status."""
    stdout = stdout or sys.stdout
    stderr = stderr or sys.stderr
    jobs = jobs or os.cpu_count() or 1
    meter = Meter(stderr, tty)
    v = Verification(out, root, bindir, jobs, meter)
    stats = None
    if not os.path.isdir(out):
        v.problem("%s: no such directory" % out)
    else:
        stats = _verify(v, out, reaudit)
    meter.close()
    # One damaged manifest is named once, however many runs cite it.
    v.problems = list(dict.fromkeys(v.problems))
    for line in v.notes:
        print(line, file=stdout)
    for line in v.problems:
        print(line, file=stdout)
    if v.problems:
        print("NOT VERIFIED: %s" % plural(len(v.problems), "problem"), file=stdout)
        return 1
    print("VERIFIED: " + stats, file=stdout)
    return 0


def _verify(v, out, reaudit):
    note = writer_note(out)
    if note:
        v.notes.append(note)
    plans, problems = check_plans(out)
    v.problems.extend(problems)
    summary, trouble = read_summary(out)
    if trouble:
        v.problem(trouble)
    present = evidence.recorded_runs(out)
    for key in listed_runs(summary or {}):
        if key not in present:
            v.problem("%s: summary.json lists it, but this directory holds no attempt of it" % run_name(*key))
    if not present:
        v.problem("runs: no run is recorded in this directory")
    verdicts = v.runs(present, plans)
    tiled = v.tilings(verdicts, plans)
    scratch = None
    try:
        if reaudit:
            scratch = tempfile.mkdtemp(prefix="rq47-verify-")
            if os.path.realpath(scratch).startswith(os.path.realpath(out) + os.sep):
                v.problem(
                    "the temporary directory %s lies inside the directory verified; set TMPDIR elsewhere"
                    % scratch
                )
                reaudit = False
        rows = v.samples(summary, reaudit, scratch)
        audited = v.reaudit(verdicts, scratch) if reaudit else 0
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    ok = [j for j in verdicts.values() if j.attempt is not None]
    chunks = sum(len(j.record["chunks"]) for j in ok if isinstance(j.record, dict))
    frames = sum(
        sum(c["frames"] for c in j.record["chunks"])
        for j in ok
        if isinstance(j.record, dict) and not j.problems
    )
    stats = (
        "%s, %s, %s (%s re-hashed; receipts, headers, plan, census and manifests agree), profiles tiled: %s, samples: %s"
        % (
            plural(len(ok), "run"),
            plural(chunks, "chunk"),
            plural(frames, "frame"),
            _size(v.meter.hashed) if v.meter.hashed else "0 bytes",
            ", ".join(tiled) or "none (no profile has all sixteen families here)",
            "%d rows" % rows if rows is not None else "-",
        )
    )
    if reaudit:
        stats += ", re-audited: %s by assayer, samples again by sifter" % plural(audited, "chunk")
    return stats
