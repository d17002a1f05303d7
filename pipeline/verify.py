"""`verify OUT`: judges a finished output directory from its files alone and writes
nothing in it. For every run in OUT it checks the recorded attempt as a rerun would
(evidence.judge: every chunk re-hashed, every receipt, header, summary line and the
run's cross-check); every plan is derived again from the counts it was made from;
every profile whose sixteen families are all in OUT must tile its frame IDs; the
sample check's receipt must belong to inputs a manifest of OUT records. What people
read is held to the same evidence: summary.json, report.txt and report.svg are
derived again from it and must be what OUT holds, but for the few values that
honestly vary between runs (times, whether a run was kept). With --reaudit, assayer
audits every chunk again (and sifter checks the samples again), writing its receipts
into a temporary directory outside OUT, and its verdicts must equal the recorded ones.

OUT is untrusted input: every read goes through pipeline.untrusted, and everything
printed from it is escaped.

One line per problem, naming the file relative to OUT (or the run, F<family>_P<profile>),
the results digest, then "VERIFIED: ..." (exit 0) or "NOT VERIFIED: N problems"
(exit 1); with --json, one object instead."""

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
from .files import error_text, excerpt, plural, sha256_bytes, sha256_file, size_text
from .lock import writer_note
from .manifest import MissingProgram, find_program
from .plan import FAMILIES, PROFILES, derived_plans, run_name
from .protocol import RECEIPT_KEYS, ProtocolError, check_sifter_receipt, parse_object
from .readback import REPORT_LIMIT, Readback, selection
from .report import results_sha256
from .sifting import INPUTS, RECEIPT_LIMIT as SAMPLE_RECEIPT_LIMIT, count_rows
from .untrusted import Refused, Tree, join, printable

COORDINATES = "hexagon/coordinates.txt"
# What a receipt says about the assayer that wrote it rather than about the chunk.
PROVENANCE = (
    "auditor_source_sha256",
    "canonicality_base_source_sha256",
    "frame_source_sha256",
    "binary_sha256",
)
VOLATILE = ("seconds",)
# Snakemake's own bookkeeping, which nothing here reads.
NOT_LOOKED_INTO = (".snakemake",)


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
            text = "verify: hashed %s of %s" % (size_text(self.hashed), size_text(self.total))
            if self.to_audit:
                text += ", re-audited %d of %d chunks" % (self.audited, self.to_audit)
            self.stream.write("\r\033[K" + text)
            self.stream.flush()

    def close(self):
        if self.tty:
            self.stream.write("\r\033[K")
            self.stream.flush()


def listed_runs(summary):
    """(family, profile) of every run the summary names, selected or not."""
    found = []
    if not isinstance(summary, dict):
        return found
    items = []
    for key in ("runs", "not_selected"):
        value = summary.get(key)
        items += value if isinstance(value, list) else []
    for item in items:
        try:
            key = (int(item["family"]), str(item["profile"]))
        except (KeyError, TypeError, ValueError):
            continue
        if key[0] in FAMILIES and key[1] in PROFILES and key not in found:
            found.append(key)
    return found


class Verification:
    """The judging of one output directory, in named steps (see verify())."""

    def __init__(self, out, root, bindir, jobs, meter):
        self.tree = Tree(out)
        self.root = root
        self.bindir = bindir
        self.jobs = jobs
        self.meter = meter
        self.problems = []
        self.notes = []
        self.manifests = evidence.Manifests(self.tree)
        self.plans = {}
        self.summary = None
        self.verdicts = {}
        self.tiled = []
        self.samples_value = None
        self.audited = 0
        self.scope = None  # the summary's selection and its results digest

    def problem(self, line):
        self.problems.append(line)

    # -- Steps ---------------------------------------------------------------------

    def writer(self):
        """Who else is at work on OUT: a verification of a directory being written
        covers only what was recorded as it read."""
        note = writer_note(self.tree)
        if note:
            self.notes.append(note)

    def oddities(self):
        """The pipeline writes only files and directories: a link (to a device, out of
        OUT, in a loop) or a FIFO anywhere is named, and never read through."""
        self.problems.extend(self.tree.oddities(skip=NOT_LOOKED_INTO))

    def planning(self):
        self.plans, problems = derived_plans(self.tree)
        self.problems.extend(problems)

    def read_summary(self):
        """summary.json names the runs this directory should hold, and is what people
        read; it is judged in reports()."""
        try:
            summary = self.tree.json("summary.json", REPORT_LIMIT, "summary")
        except evidence.Missing:
            return self.problem(
                "summary.json: missing, so nothing says which runs this directory should hold"
            )
        except Refused as e:
            return self.problem(str(e))
        if not isinstance(summary, dict):
            return self.problem("summary.json: not a summary")
        self.summary = summary

    def runs(self):
        """Every run in OUT, and every run the summary names, judged from its files."""
        present = evidence.recorded_runs(self.tree)
        for key in listed_runs(self.summary):
            if key not in present:
                self.problem(
                    "%s: summary.json lists it, but this directory holds no attempt of it" % run_name(*key)
                )
        if not present:
            self.problem("runs: no run is recorded in this directory")
        # Each run's record is read once: for the bytes to hash, then for its judging.
        recorded = {(f, p): evidence.recorded_attempt(self.tree, f, p) for f, p in present}
        sizes = {}
        for (f, p), (_, record, _) in recorded.items():
            try:
                sizes[(f, p)] = sum(c["chunk_bytes"] for c in record["chunks"]) if record else 0
            except (KeyError, TypeError):
                sizes[(f, p)] = 0
        self.meter.total = sum(sizes.values())
        self.verdicts = evidence.judge_all(
            self.tree,
            present,
            self.plans,
            self.jobs,
            self.meter.hashed_bytes,
            self.manifests,
            sizes,
            recorded,
        )
        for (f, p), judged in self.verdicts.items():
            if judged.attempt is None:
                newest = evidence.newest_outcome(self.tree, f, p)
                self.problem("%s: no attempt is recorded as proved%s" % (run_name(f, p), newest))
            self.problems.extend(judged.problems)
            why = judged.record.get("redone") if isinstance(judged.record, dict) else None
            if isinstance(why, dict):
                self.notes.append(
                    "note: %s replaced %s, which no longer verified: %s"
                    % (evidence.relative(self.tree, judged.attempt), why.get("attempt"), why.get("reason"))
                )

    def tilings(self):
        """The profiles whose sixteen families are all in OUT, checked for tiling."""
        for digest, plan in self.plans.items():
            for p in PROFILES:
                judged = [self.verdicts.get((f, p)) for f in FAMILIES]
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
                    self.tiled.append(p)

    def samples(self, reaudit, scratch):
        """The sample check summary.json records: a receipt of inputs that a manifest
        of OUT accounts for, counting every row."""
        s = self.summary.get("samples") if self.summary else None
        if not isinstance(s, dict) or s.get("proved") is not True or not isinstance(s.get("receipt"), str):
            return self.problem("summary.json: records no proved sample check")
        rel = s["receipt"]
        parts = rel.split("/")
        if (
            len(parts) != 4
            or parts[0] != "samples"
            or parts[3] != "receipt.json"
            or not parts[2].startswith("attempt-")
            or parts[1] in ("", ".", "..")
            or parts[2] in ("", ".", "..")
        ):
            return self.problem(
                "summary.json: names %s as the sample receipt, not samples/<key>/attempt-<k>/receipt.json"
                % excerpt(rel)
            )
        manifest = self._manifest_for_samples(parts[1])
        if manifest is None:
            return self.problem(
                "samples/%s: names inputs that no manifest in this directory records" % parts[1]
            )
        try:
            text = self.tree.text(rel, SAMPLE_RECEIPT_LIMIT, "receipt")
            value = json.loads(text)
            rows = value.get("samples") if isinstance(value, dict) else None
            repo_rows = os.path.join(self.root, INPUTS[2])
            if os.path.isfile(repo_rows) and sha256_file(repo_rows) == manifest.files.get(INPUTS[2]):
                rows = count_rows(repo_rows)
            value = check_sifter_receipt(text, rows)
        except Refused as e:
            return self.problem(str(e))
        except (OSError, ValueError, RuntimeError) as e:
            return self.problem("%s: %s" % (rel, error_text(e)))
        claimed = {k: s.get(k) for k in value}
        if claimed != value:
            self.problem("summary.json: its samples differ from %s" % rel)
        self.samples_value = (value, rel)
        if reaudit:
            self._sift_again(manifest, value, rel, scratch)

    def reports(self):
        """What people read, held to the evidence judged above (pipeline.readback)."""
        if self.summary is None:
            return
        if self.problems:
            self.notes.append(
                "note: summary.json, report.txt and report.svg were not compared with the evidence, "
                "which does not verify"
            )
            return
        self.problems.extend(
            Readback(
                self.tree, self.summary, self.plans, self.verdicts, self.samples_value, self.manifests
            ).judge()
        )

    def _manifest_for_samples(self, key):
        try:
            names = self.tree.listdir("manifests")
        except evidence.Missing:
            return None
        except Refused as e:
            self.problem(str(e))
            return None
        for name in names:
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
                return self.problem(
                    "%s: %s here is not the one the samples were checked with; not re-checked" % (rel, p)
                )
        try:
            exe = find_program(self.bindir, "sifter")
        except MissingProgram as e:
            return self.problem(str(e))
        receipt = os.path.join(scratch, "samples.receipt.json")
        proc = subprocess.run(
            [exe, *INPUTS, receipt],
            cwd=self.root,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        if proc.returncode != 0:
            return self.problem(
                "%s: sifter now fails: %s" % (rel, proc.stderr.decode(errors="replace").strip()[:300])
            )
        with open(receipt, "rb") as f:
            again = json.loads(f.read().decode())
        if again != recorded:
            keys = [k for k in recorded if again.get(k) != recorded.get(k)]
            self.problem("%s: sifter now gives another %s" % (rel, ", ".join(keys) or "receipt"))

    def reaudit(self, scratch):
        """assayer on every recorded chunk again; counts the chunks that agreed."""
        coordinates = os.path.join(self.root, COORDINATES)
        try:
            exe = find_program(self.bindir, "assayer")
        except MissingProgram as e:
            return self.problem(str(e))
        work = []
        for (f, p), judged in self.verdicts.items():
            if judged.attempt is None or judged.problems:
                continue  # what does not verify was named already; a new audit adds nothing
            manifest, _ = self.manifests.get(judged.record.get("manifest_sha256"))
            for c in judged.record["chunks"]:
                path = evidence.chunk_path_of(self.tree.top, judged.attempt, f, c)
                work.append((judged.attempt, path, manifest))
        recorded_coordinates = {m.files.get(COORDINATES) for _, _, m in work}
        try:
            here = sha256_file(coordinates)
        except OSError as e:
            return self.problem("%s: %s; nothing re-audited" % (COORDINATES, error_text(e)))
        if recorded_coordinates - {here}:
            return self.problem(
                "%s here is not the file the receipts were audited with (%s); nothing re-audited"
                % (COORDINATES, ", ".join(sorted(str(d)[:12] + "…" for d in recorded_coordinates - {here})))
            )
        self.meter.to_audit = len(work)
        differing = set()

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
                rel = evidence.relative(self.tree, path)
                if proc.returncode != 0:
                    self.problem(
                        "%s: assayer now fails: %s"
                        % (rel, proc.stderr.decode(errors="replace").strip()[:300])
                    )
                    continue
                recorded_rel = join(
                    evidence.relative(self.tree, attempt),
                    evidence.RECEIPTS,
                    os.path.basename(path) + evidence.RECEIPT_SUFFIX,
                )
                try:
                    with open(receipt, "rb") as f:
                        again = parse_object(f.read().decode(), RECEIPT_KEYS, "receipt")
                    recorded = parse_object(
                        self.tree.text(recorded_rel, evidence.RECEIPT_LIMIT, "receipt"),
                        RECEIPT_KEYS,
                        "receipt",
                    )
                except Refused as e:
                    self.problem(str(e))
                    continue
                except (OSError, ValueError, ProtocolError) as e:
                    self.problem("%s: %s" % (recorded_rel, error_text(e)))
                    continue
                verdict = [
                    k for k in RECEIPT_KEYS if k not in PROVENANCE + VOLATILE and again[k] != recorded[k]
                ]
                if verdict:
                    self.problem("%s: assayer now gives another %s" % (recorded_rel, ", ".join(verdict)))
                    continue
                differing.update(k for k in PROVENANCE if again[k] != recorded[k])
                self.audited += 1
        if differing:
            # Another build of assayer re-proving the chunks is as good a check as the
            # recorded one: its verdicts are compared, its own digests are merely news.
            self.notes.append(
                "note: the assayer that re-audited differs from the recorded one in %s; "
                "verdicts compared key by key, the receipts' provenance is the recorded program's"
                % ", ".join(sorted(differing))
            )


def results(v):
    """The per-run digests of every run that verified, and the results digest of the
    summary's selection (None unless every selected run verified)."""
    runs = []
    for (f, p), j in sorted(v.verdicts.items(), key=lambda kv: (PROFILES.index(kv[0][1]), kv[0][0])):
        if j.kept:
            runs.append(
                {
                    "family": f,
                    "profile": int(p),
                    "frames": sum(c["frames"] for c in j.record["chunks"]),
                    "frames_sha256": j.frames_sha256,
                    "attempt": evidence.relative(v.tree, j.attempt),
                }
            )
    chosen = selection(v.summary)
    digest = None
    if chosen is not None:
        by_key = {(r["family"], str(r["profile"])): r for r in runs}
        entries = [
            dict(by_key[(f, p)], proved=True) if (f, p) in by_key else {"proved": False}
            for p in chosen[1]
            for f in chosen[0]
        ]
        digest = results_sha256(entries)
    return runs, chosen, digest


def verify(out, root, bindir, reaudit=False, jobs=None, stdout=None, stderr=None, tty=None, as_json=False):
    """Prints the problems, the results digest and the verdict (or, AS_JSON, one
    object); returns the exit status."""
    stdout = stdout or sys.stdout
    stderr = stderr or sys.stderr
    jobs = jobs or os.cpu_count() or 1
    meter = Meter(stderr, tty)
    v = Verification(out, root, bindir, jobs, meter)
    stats = None
    if not os.path.isdir(out):
        v.problem("%s: no such directory" % out)
    else:
        stats = _verify(v, reaudit)
    meter.close()
    # One damaged manifest is named once, however many runs cite it.
    problems = list(dict.fromkeys(v.problems))
    runs, chosen, digest = results(v)
    verdict = "NOT VERIFIED" if problems else "VERIFIED"
    if as_json:
        superseded = None
        if stats is not None:
            standing = {key: judged.attempt for key, judged in v.verdicts.items()}
            attempts, size = evidence.superseded(v.tree, standing)
            superseded = {"attempts": attempts, "bytes": size}
        value = {
            "verdict": verdict,
            "problems": [printable(p) for p in problems],
            "notes": [printable(n) for n in v.notes],
            "selection": {"families": list(chosen[0]), "profiles": [int(p) for p in chosen[1]]}
            if chosen
            else None,
            "results_sha256": digest if not problems else None,
            "runs": runs,
            "superseded": superseded,
            "stats": stats,
        }
        stdout.write(json.dumps(value, separators=(",", ":")) + "\n")
        return 1 if problems else 0
    for line in v.notes + problems:
        print(printable(line), file=stdout)
    if problems:
        print("NOT VERIFIED: %s" % plural(len(problems), "problem"), file=stdout)
        return 1
    if digest:
        print(
            "results SHA-256 of the selection in summary.json (%s): %s"
            % (plural(len(chosen[0]) * len(chosen[1]), "run"), digest),
            file=stdout,
        )
    print("VERIFIED: " + _stats_text(stats), file=stdout)
    return 0


def _verify(v, reaudit):
    """The steps, in order; returns the statistics of what was checked."""
    v.writer()
    v.oddities()
    v.planning()
    v.read_summary()
    v.runs()
    v.tilings()
    scratch = None
    try:
        if reaudit:
            scratch = tempfile.mkdtemp(prefix="rq47-verify-")
            if os.path.realpath(scratch).startswith(os.path.realpath(v.tree.top) + os.sep):
                v.problem(
                    "the temporary directory %s lies inside the directory verified; set TMPDIR elsewhere"
                    % scratch
                )
                reaudit = False
        v.samples(reaudit, scratch)
        if reaudit:
            v.reaudit(scratch)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    v.reports()
    ok = [j for j in v.verdicts.values() if j.kept]
    return {
        "runs": len(ok),
        "chunks": sum(len(j.record["chunks"]) for j in ok),
        "frames": sum(sum(c["frames"] for c in j.record["chunks"]) for j in ok),
        "bytes_hashed": v.meter.hashed,
        "profiles_tiled": [int(p) for p in v.tiled],
        "samples": v.samples_value[0]["samples"] if v.samples_value else None,
        "reaudited_chunks": v.audited if reaudit else None,
    }


def _stats_text(stats):
    text = (
        "%s, %s, %s (%s re-hashed; receipts, headers, plan, census, manifests and reports agree), "
        "profiles tiled: %s, samples: %s"
        % (
            plural(stats["runs"], "run"),
            plural(stats["chunks"], "chunk"),
            plural(stats["frames"], "frame"),
            size_text(stats["bytes_hashed"]) if stats["bytes_hashed"] else "0 bytes",
            ", ".join(str(p) for p in stats["profiles_tiled"])
            or "none (no profile has all sixteen families here)",
            "%d rows" % stats["samples"] if stats["samples"] is not None else "-",
        )
    )
    if stats["reaudited_chunks"] is not None:
        text += ", re-audited: %s by assayer, samples again by sifter" % plural(
            stats["reaudited_chunks"], "chunk"
        )
    return text
