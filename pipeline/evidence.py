"""Whether a recorded attempt of a run still stands on its files alone. A record is a
claim; what counts is what the files show: every chunk re-hashed and compared with
the digest spindle announced and the one its receipt audited, every chunk header and
receipt held to the plan, the summary line to the plan and the source manifest, and
the run's cross-check. The rerun's keep-or-redo decision, the workflow's jobs and
`verify` all ask this one question here, and every answer names the file (relative
to OUT) that fails it. Every file is read through pipeline.untrusted.

The attempt that stands for a run is the newest one whose result.json says it was
proved. Older attempts are history (failed tries, or damaged evidence kept after a
redo) and are not judged.

While the chunks of a run are re-hashed, in order, their records are hashed too:
the run's frames_sha256, the digest of its records in frame-ID order."""

import collections
import concurrent.futures
import hashlib
import os
import re

from . import crosscheck
from .files import ATTEMPT
from .manifest import parse_manifest
from .plan import METADATA, PROFILES, run_name
from .protocol import (
    HEADER_BYTES,
    MAX_CHUNK_FRAMES,
    ProtocolError,
    check_chunk_fields,
    check_header,
    check_receipt,
    check_summary_fields,
    chunk_name,
)
from .untrusted import Missing, Refused, Tree, join

RESULT = "result.json"
CHUNKS = "chunks"
RECEIPTS = "receipts"
RECEIPT_SUFFIX = ".receipt.json"
_RUN_DIR = re.compile(r"F([0-9]{2})_P([0-9]+)")
# The largest files a reader takes in. The pipeline writes far less: a chunk line of
# a record is about 450 bytes (a run of the full scope has at most 837 chunks), a
# receipt about 1.3 kB, a manifest about 100 bytes per file of the repository.
RESULT_LIMIT = 256 << 20
RECEIPT_LIMIT = 64 << 10
MANIFEST_LIMIT = 64 << 20


def tree_of(out):
    return out if isinstance(out, Tree) else Tree(out)


def run_rel(family, profile):
    return join("runs", run_name(family, profile))


def run_dir(out, family, profile):
    return os.path.join(out, "runs", run_name(family, profile))


def relative(out, path):
    return os.path.relpath(path, out.top if isinstance(out, Tree) else out)


def recorded_runs(out):
    """(family, profile) of every run directory in OUT, in plan order. A name that is
    not a directory (a link, say) is listed too: whoever judges it says why it fails."""
    try:
        names = tree_of(out).listdir("runs")
    except Refused:
        return []
    found = []
    for name in names:
        m = _RUN_DIR.fullmatch(name)
        if m and int(m.group(1)) < 16 and m.group(2) in PROFILES:
            found.append((int(m.group(1)), m.group(2)))
    return sorted(found, key=lambda fp: (PROFILES.index(fp[1]), fp[0]))


def attempt_names(tree, rel):
    """The attempt directories' names in REL, oldest (lowest number) first; Refused
    when REL is not a real directory."""
    try:
        names = tree.listdir(rel)
    except Missing:
        return []
    numbered = [(int(m.group(1)), n) for n in names for m in [ATTEMPT.fullmatch(n)] if m]
    return [n for _, n in sorted(numbered)]


def chunk_path_of(out, attempt, family, c):
    """Where the chunk of the recorded chunk line C is, as a path below OUT (absolute
    when ATTEMPT is). Its file name is the one the plan dictates and it lies in the
    attempt's chunks/ directory, whatever path the record gives: records hold
    "chunks/NAME", older ones the absolute path spindle was given, which must still
    end in this run, attempt and name. Raises ProtocolError when the record names
    another file."""
    name = chunk_name(family, c["first"])
    text = c["chunk"]
    tail = "/".join(
        ["runs", os.path.basename(os.path.dirname(attempt)), os.path.basename(attempt), CHUNKS, name]
    )
    if not isinstance(text, str) or (
        text != CHUNKS + "/" + name and not (text.startswith("/") and text.endswith("/" + tail))
    ):
        raise ProtocolError("chunk line names %r, expected %s/%s" % (text, CHUNKS, name))
    return os.path.join(attempt, CHUNKS, name)


def recorded_attempt(out, family, profile):
    """(attempt, record, problems): the newest attempt whose result.json says proved
    (its absolute path; None when there is none) and its record; PROBLEMS names every
    newer result.json that cannot be read, since it might have said proved."""
    tree = tree_of(out)
    base = run_rel(family, profile)
    problems = []
    try:
        names = attempt_names(tree, base)
    except Refused as e:
        return None, None, [str(e)]
    for name in reversed(names):
        rel = join(base, name, RESULT)
        try:
            if not tree.exists(rel):
                continue  # interrupted before its outcome was recorded
            record = tree.json(rel, RESULT_LIMIT, "run record")
        except Refused as e:
            problems.append(str(e))
            continue
        if not isinstance(record, dict):
            problems.append("%s: not a record" % rel)
        elif record.get("proved") is True:
            return tree.path(join(base, name)), record, problems
    return None, None, problems


def newest_outcome(out, family, profile):
    """What the newest attempt of a run recorded, as " (newest: ATTEMPT: why)", or ""."""
    tree = tree_of(out)
    base = run_rel(family, profile)
    try:
        names = attempt_names(tree, base)
    except Refused:
        return ""
    if not names:
        return ""
    try:
        record = tree.json(join(base, names[-1], RESULT), RESULT_LIMIT, "run record")
        problems = record.get("problems") if isinstance(record, dict) else None
        why = "; ".join(str(p) for p in problems) if isinstance(problems, list) and problems else "not proved"
    except Refused:
        why = "no outcome recorded"
    return " (newest: %s: %s)" % (join(base, names[-1]), why)


def superseded(out, standing=None):
    """(attempts, bytes): the attempt directories of OUT's runs that do not stand
    (interrupted or failed tries, and damaged attempts kept as evidence after a redo),
    relative to OUT, and the bytes their files hold. Nothing reads them again.
    STANDING ({(family, profile): attempt}) gives the attempts already found."""
    tree = tree_of(out)
    found, total = [], 0
    for f, p in recorded_runs(tree):
        base = run_rel(f, p)
        try:
            names = attempt_names(tree, base)
            if standing is not None and (f, p) in standing:
                stands = standing[(f, p)]
            else:
                stands = recorded_attempt(tree, f, p)[0]
            for name in names:
                rel = join(base, name)
                if tree.path(rel) != stands:
                    total += tree.disk_bytes(rel)
                    found.append(rel)
        except Refused:
            continue  # such a run is no evidence at all: verify names it
    return found, total


class Manifests:
    """The source manifests of OUT, each read and checked against its name once."""

    def __init__(self, out):
        self.tree = tree_of(out)
        self.loaded = {}

    def get(self, digest):
        """(manifest or None, problem or None)."""
        if not isinstance(digest, str) or not re.fullmatch(r"[0-9a-f]{64}", digest):
            return None, "manifest %r: not a SHA-256 digest" % (digest,)
        if digest not in self.loaded:
            rel = join("manifests", "manifest-%s.txt" % digest)
            try:
                data = self.tree.read(rel, MANIFEST_LIMIT, "source manifest")
                self.loaded[digest] = (parse_manifest(self.tree.path(rel), data), None)
            except Refused as e:
                self.loaded[digest] = (None, str(e))
            except (RuntimeError, UnicodeDecodeError) as e:
                reason = (
                    "its bytes do not match the digest in its name"
                    if "does not match its digest" in str(e)
                    else "unreadable (%s)" % e
                )
                self.loaded[digest] = (None, "%s: %s" % (rel, reason))
        return self.loaded[digest]


Checked = collections.namedtuple("Checked", "attempt record chunks receipts problems frames_sha256")


class _Judging:
    """The judging of one recorded attempt, in named steps. Each step returns False
    when what follows cannot be judged without it; its problems are already noted."""

    def __init__(self, tree, rel, record, plans, manifests, on_hashed, chunks_later=False):
        self.chunks_later = chunks_later
        self.tree = tree
        self.rel = rel
        self.record = record
        self.plans = plans
        self.manifests = manifests
        self.on_hashed = on_hashed
        self.result = join(rel, RESULT)
        self.problems = []
        self.run = self.plan_digest = self.manifest = None
        self.chunks = self.names = ()
        self.rels = []
        self.headers = []
        self.receipts = []
        self.frames_sha256 = None
        m = _RUN_DIR.fullmatch(rel.split("/")[-2])
        self.family, self.profile = int(m.group(1)), m.group(2)

    def note(self, text, rel=None):
        """Notes a problem of REL (the record when None); False, so that a step can
        end with `return self.note(...)`."""
        self.problems.append("%s: %s" % (rel or self.result, text))
        return False

    def judge(self):
        steps = (
            self.identity,
            self.planned,
            self.provenance,
            self.chunk_lines,
            self.directories,
            self.chunk_files,
            self.receipts_of_chunks,
            self.summary_line,
            self.cross_check,
            self.recorded_digest,
        )
        for step in steps:
            if step() is False:
                break
        return Checked(
            self.tree.path(self.rel),
            self.record,
            list(self.chunks),
            self.receipts,
            self.problems,
            self.frames_sha256 if not self.problems else None,
        )

    def identity(self):
        """The record must be a proved outcome, and this run's and this attempt's: a
        result.json copied in from another run proves nothing here."""
        r = self.record
        if not isinstance(r, dict):
            return self.note("not a record")
        if r.get("proved") is not True or r.get("problems") != []:
            return self.note("does not record a proved run")
        if (r.get("family"), str(r.get("profile")), r.get("attempt")) != (
            self.family,
            self.profile,
            self.rel.split("/")[-1],
        ):
            return self.note(
                "records family %s profile %s %s, not this directory's"
                % (r.get("family"), r.get("profile"), r.get("attempt"))
            )

    def planned(self):
        """The run is held to a plan derived from OUT's own counts, not to the plan
        numbers its record carries."""
        digest = self.record.get("metadata_sha256")
        plan = self.plans.get(digest) if isinstance(digest, str) else None
        if plan is None:
            return self.note(
                "planned from %s %s, not from %s"
                % (
                    METADATA,
                    _short(digest),
                    " or ".join("plan/%s" % _short(d) for d in self.plans) or "a plan in OUT",
                )
            )
        self.plan_digest = digest
        self.run = next(
            (r for r in plan["runs"] if (r["family"], r["profile"]) == (self.family, self.profile)), None
        )
        if self.run is None:
            return self.note(
                "plan/%s has no run of family %d profile %s" % (digest, self.family, self.profile)
            )
        mine = self.record.get("plan")
        if mine != self.run:
            mine = mine if isinstance(mine, dict) else {}
            return self.note(
                "its plan differs from plan/%s: %s"
                % (
                    digest,
                    ", ".join(
                        "%s %r (there %r)" % (k, mine.get(k), v)
                        for k, v in self.run.items()
                        if mine.get(k) != v
                    ),
                )
            )

    def provenance(self):
        """The source manifest the attempt ran under must be in OUT, whole, and record
        the metadata the run was planned from. Without it the receipts and the summary
        line cannot be checked, but the chunks still can."""
        manifest, trouble = self.manifests.get(self.record.get("manifest_sha256"))
        if trouble:
            self.problems.append(trouble)
        elif manifest.files.get(METADATA) != self.plan_digest:
            self.note(
                "records %s as %s, the run was planned from %s"
                % (METADATA, _short(manifest.files.get(METADATA)), _short(self.plan_digest)),
                relative(self.tree, manifest.path),
            )
        else:
            self.manifest = manifest

    def chunk_lines(self):
        """Spindle's chunk lines as recorded: consecutive intervals of the plan, each
        naming its file in this attempt's chunks/."""
        chunk_frames = self.record.get("chunk_frames")
        if not (
            isinstance(chunk_frames, int)
            and not isinstance(chunk_frames, bool)
            and 1 <= chunk_frames <= MAX_CHUNK_FRAMES
        ):
            return self.note("chunk_frames %r is not 1 to %d" % (chunk_frames, MAX_CHUNK_FRAMES))
        chunks, names = self.record.get("chunks"), self.record.get("receipts")
        if not isinstance(chunks, list) or not isinstance(names, list):
            return self.note("chunks or receipts are not lists")
        if len(names) != len(chunks):
            self.note("%d chunks but %d receipts" % (len(chunks), len(names)))
        expected = self.run["family_first"]
        for k, c in enumerate(chunks):
            try:
                if not isinstance(c, dict):
                    raise ProtocolError("not a chunk line")
                check_chunk_fields(c, self.run, expected, chunk_frames)
                path = chunk_path_of(self.tree.top, self.tree.path(self.rel), self.family, c)
            except ProtocolError as e:
                return self.note("chunk %d: %s" % (k, e))
            self.rels.append(join(self.rel, CHUNKS, os.path.basename(path)))
            expected = c["end"]
        self.chunks, self.names = chunks, names

    def directories(self):
        """Nothing but the recorded chunks in chunks/ and their receipts in receipts/:
        a chunk slipped in beside them would be covered by no record."""
        expected = {r.split("/")[-1] for r in self.rels}
        for directory, wanted, suffix in (
            (CHUNKS, expected, ""),
            (RECEIPTS, {n + RECEIPT_SUFFIX for n in expected}, RECEIPT_SUFFIX),
        ):
            rel = join(self.rel, directory)
            try:
                present = self.tree.listdir(rel)
            except Refused as e:
                self.problems.append(str(e))
                continue
            for name in present:
                if name.endswith(suffix) and name not in wanted:
                    self.note("not a chunk of this run's record", join(rel, name))

    def chunk_files(self):
        """Every chunk re-hashed, in order: there, of the announced size, with the
        announced digest and a header of the plan's numbers. The records are hashed in
        the same pass, into the run's frames digest. A reader that hashes each chunk as
        it reads it (pipeline.results) leaves this to that pass."""
        if self.chunks_later:
            self.headers = [None] * len(self.chunks)
            return
        frames = hashlib.sha256()
        if not self.chunks:
            self.frames_sha256 = frames.hexdigest()
            return
        try:
            directory = self.tree.enter(join(self.rel, CHUNKS))
        except Refused as e:
            self.headers = [None] * len(self.chunks)
            return self.problems.append(str(e))
        with directory:
            for c, rel in zip(self.chunks, self.rels):
                self.headers.append(self._chunk_file(directory, c, rel, frames))
        if all(h is not None for h in self.headers):
            self.frames_sha256 = frames.hexdigest()

    def _chunk_file(self, directory, c, rel, frames):
        """One chunk of the run, hashed (into FRAMES too); its header fields, or None."""
        try:
            digest, head = directory.digest(rel.split("/")[-1], c["chunk_bytes"], frames, HEADER_BYTES)
            if self.on_hashed:
                self.on_hashed(c["chunk_bytes"])
            if digest != c["chunk_sha256"]:
                self.note("SHA-256 is %s, announced and audited %s" % (digest, c["chunk_sha256"]), rel)
                return None
            check_header(head, self.run, c["first"], c["end"])
            return _header_fields(head)
        except Refused as e:
            self.problems.append(str(e))
        except ProtocolError as e:
            self.note(str(e), rel)
        return None

    def receipts_of_chunks(self):
        """Every receipt against its chunk line, the chunk's header and the manifest."""
        if not self.chunks:
            return
        try:
            directory = self.tree.enter(join(self.rel, RECEIPTS))
        except Refused as e:
            return self.problems.append(str(e))
        with directory:
            self._receipts(directory)

    def _receipts(self, directory):
        for k, (c, rel, header) in enumerate(zip(self.chunks, self.rels, self.headers)):
            if k >= len(self.names):
                break
            name = rel.split("/")[-1] + RECEIPT_SUFFIX
            receipt_rel = join(self.rel, RECEIPTS, name)
            if self.names[k] != name:
                self.note("receipt %d is %r, expected %s" % (k, self.names[k], name))
                continue
            try:
                text = directory.text(name, RECEIPT_LIMIT, "receipt")
            except Refused as e:
                self.problems.append(str(e))
                continue
            if self.manifest is None:
                continue
            try:
                r = check_receipt(text, c, self.manifest)
            except ProtocolError as e:
                self.note(str(e), receipt_rel)
                continue
            if header is not None and (
                header["profile"],
                header["family"],
                header["first"],
                header["end"],
            ) != (
                r["profile"],
                r["family"],
                r["first"],
                r["end"],
            ):
                self.note(
                    "audits frames %d..%d, the chunk header holds %d..%d"
                    % (r["first"], r["end"] - 1, header["first"], header["end"] - 1),
                    receipt_rel,
                )
                continue
            self.receipts.append(r)

    def summary_line(self):
        """Spindle's own account of the run: the plan's totals, the planned metadata,
        the sources and program of the manifest."""
        if self.manifest is None:
            return
        try:
            summary = self.record.get("summary")
            if not isinstance(summary, dict):
                raise ProtocolError("summary line is not recorded")
            check_summary_fields(summary, self.run, len(self.chunks), self.plan_digest, self.manifest)
        except ProtocolError as e:
            self.note(str(e))

    def cross_check(self):
        """What no single receipt proves: the receipts cover the run's frame-ID
        interval exactly once, in delivery order."""
        if not self.problems:
            for p in crosscheck.check_run(self.run, list(self.chunks), self.receipts):
                self.note(p, self.rel)

    def recorded_digest(self):
        """A record that states its frames digest must state the one its chunks give."""
        claimed = self.record.get("frames_sha256")
        if claimed is not None and self.frames_sha256 is not None and claimed != self.frames_sha256:
            self.note("frames_sha256 is %s, the chunks give %s" % (claimed, self.frames_sha256))


def _header_fields(head):
    le = lambda a, b: int.from_bytes(head[a:b], "little")
    return {"profile": le(16, 20), "family": le(20, 24), "first": le(24, 32), "end": le(32, 40)}


def check_attempt(out, attempt, plans, manifests=None, on_hashed=None, chunks_later=False, record=None):
    """Judges the recorded attempt ATTEMPT (a path below OUT) of a run against PLANS
    ({metadata digest: plan}) and the files; ON_HASHED(bytes) is called after each
    chunk. With CHUNKS_LATER the chunk files are not read: the caller reads and hashes
    them itself (Checked.chunks are the chunk lines to hold them to). Returns Checked;
    an empty problems list means it verifies. RECORD is its result.json, when the
    caller has read it already."""
    tree = tree_of(out)
    manifests = manifests or Manifests(tree)
    rel = relative(tree, attempt).replace(os.sep, "/")
    if record is None:
        try:
            record = tree.json(join(rel, RESULT), RESULT_LIMIT, "run record")
        except Refused as e:
            return Checked(attempt, None, [], [], [str(e)], None)
    try:
        return _Judging(tree, rel, record, plans, manifests, on_hashed, chunks_later).judge()
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as e:
        problem = "%s: malformed record (%s: %s)" % (join(rel, RESULT), type(e).__name__, e)
        return Checked(attempt, record, [], [], [problem], None)


def _short(digest):
    return (digest[:12] + "…") if isinstance(digest, str) and len(digest) > 12 else str(digest)


class Judgement(collections.namedtuple("Judgement", "attempt record receipts problems frames_sha256")):
    """The verdict on a run's recorded attempt: KEPT when it still verifies;
    otherwise PROBLEMS say why (empty when nothing was ever proved). FRAMES_SHA256 is
    the digest of its records, recomputed from its chunks (None unless it verifies)."""

    @property
    def kept(self):
        return self.attempt is not None and not self.problems

    def redone(self, out, family, profile):
        """What the summary says of a recorded attempt that no longer verifies, or None."""
        if not self.problems:
            return None
        return {
            "family": family,
            "profile": int(profile),
            "attempt": relative(out, self.attempt) if self.attempt else None,
            "reason": self.problems[0]
            + ("" if len(self.problems) == 1 else " (and %d more)" % (len(self.problems) - 1)),
        }


def judge(out, family, profile, plans, manifests=None, on_hashed=None, chunks_later=False, recorded=None):
    """The run's recorded attempt, checked: keep it, or say why not. With
    CHUNKS_LATER its chunk files are left to the caller (check_attempt); RECORDED is
    what recorded_attempt gave, when the caller has it already."""
    attempt, record, problems = recorded or recorded_attempt(out, family, profile)
    if attempt is None:
        return Judgement(None, None, [], problems, None)
    checked = check_attempt(out, attempt, plans, manifests, on_hashed, chunks_later, record=record)
    return Judgement(
        attempt, checked.record, checked.receipts, problems + checked.problems, checked.frames_sha256
    )


def judge_all(out, keys, plans, jobs, on_hashed=None, manifests=None, sizes=None, recorded=None):
    """{(family, profile): Judgement} for KEYS, JOBS runs at once. A run's chunks are
    hashed in order (its frames digest is one stream), so runs are what goes in
    parallel, the largest first (SIZES: key -> bytes) so that none is left alone at
    the end. RECORDED: key -> what recorded_attempt gave, where the caller has it."""
    manifests = manifests or Manifests(out)
    recorded = recorded or {}
    order = sorted(keys, key=lambda k: -(sizes or {}).get(k, 0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = {
            k: pool.submit(judge, out, k[0], k[1], plans, manifests, on_hashed, False, recorded.get(k))
            for k in order
        }
        return {k: futures[k].result() for k in keys}
