"""Whether a recorded attempt of a run still stands on its files alone. A record is a
claim; what counts is what the files show: every chunk re-hashed and compared with
the digest spindle announced and the one its receipt audited, every chunk header and
receipt held to the plan, the summary line to the plan and the source manifest, and
the run's cross-check. The rerun's keep-or-redo decision, the workflow's jobs and
`verify` all ask this one question here, and every answer names the file (relative
to OUT) that fails it.

The attempt that stands for a run is the newest one whose result.json says it was
proved. Older attempts are history (failed tries, or damaged evidence kept after a
redo) and are not judged."""

import collections
import concurrent.futures
import os
import re

from . import crosscheck
from .files import attempts, error_text, read_json, sha256_file
from .manifest import load_manifest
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

RESULT = "result.json"
CHUNKS = "chunks"
RECEIPTS = "receipts"
RECEIPT_SUFFIX = ".receipt.json"
_RUN_DIR = re.compile(r"F([0-9]{2})_P([0-9]+)")


def run_dir(out, family, profile):
    return os.path.join(out, "runs", run_name(family, profile))


def relative(out, path):
    return os.path.relpath(path, out)


def recorded_runs(out):
    """(family, profile) of every run directory in OUT, in plan order."""
    found = []
    try:
        names = os.listdir(os.path.join(out, "runs"))
    except OSError:
        return found
    for name in names:
        m = _RUN_DIR.fullmatch(name)
        if m and int(m.group(1)) < 16 and m.group(2) in PROFILES:
            found.append((int(m.group(1)), m.group(2)))
    return sorted(found, key=lambda fp: (PROFILES.index(fp[1]), fp[0]))


def chunk_path_of(out, attempt, family, c):
    """Where the chunk of the recorded chunk line C is. Its file name is the one the
    plan dictates and it lies in the attempt's chunks/ directory, whatever path the
    record gives: records hold "chunks/NAME", older ones the absolute path spindle
    was given, which must still end in this run, attempt and name. Raises
    ProtocolError when the record names another file."""
    name = chunk_name(family, c["first"])
    text = c["chunk"]
    tail = "/".join(
        ["runs", os.path.basename(os.path.dirname(attempt)), os.path.basename(attempt), CHUNKS, name]
    )
    if text != CHUNKS + "/" + name and not (text.startswith("/") and text.endswith("/" + tail)):
        raise ProtocolError("chunk line names %r, expected %s/%s" % (text, CHUNKS, name))
    return os.path.join(attempt, CHUNKS, name)


def recorded_attempt(out, family, profile):
    """(attempt, record, problems): the newest attempt whose result.json says proved
    (None when there is none) and its record; PROBLEMS names every newer result.json
    that cannot be read, since it might have said proved."""
    problems = []
    for attempt in reversed(attempts(run_dir(out, family, profile))):
        path = os.path.join(attempt, RESULT)
        if not os.path.lexists(path):
            continue  # interrupted before its outcome was recorded
        try:
            record = read_json(path)
        except (OSError, ValueError) as e:
            problems.append("%s: unreadable (%s)" % (relative(out, path), error_text(e)))
            continue
        if not isinstance(record, dict):
            problems.append("%s: not a record" % relative(out, path))
        elif record.get("proved") is True:
            return attempt, record, problems
    return None, None, problems


class Manifests:
    """The source manifests of OUT, each read and checked against its name once."""

    def __init__(self, out):
        self.out = out
        self.loaded = {}

    def get(self, digest):
        """(manifest or None, problem or None)."""
        if digest not in self.loaded:
            path = os.path.join(self.out, "manifests", "manifest-%s.txt" % digest)
            try:
                self.loaded[digest] = (load_manifest(path), None)
            except (OSError, RuntimeError, UnicodeDecodeError) as e:
                self.loaded[digest] = (None, "%s: %s" % (relative(self.out, path), _reason(e)))
        return self.loaded[digest]


def _reason(e):
    if isinstance(e, FileNotFoundError):
        return "missing"
    if isinstance(e, RuntimeError) and "does not match its digest" in str(e):
        return "its bytes do not match the digest in its name"
    return error_text(e)


Checked = collections.namedtuple("Checked", "attempt record chunks receipts problems")


def check_attempt(out, attempt, plans, manifests=None, pool=None, on_hashed=None):
    """Judges the recorded attempt ATTEMPT of a run against PLANS ({metadata digest:
    plan}) and the files. Chunks are hashed in POOL when given; ON_HASHED(bytes) is
    called after each. Returns Checked; an empty problems list means it verifies."""
    manifests = manifests or Manifests(out)
    problems = []
    result = os.path.join(attempt, RESULT)
    try:
        record = read_json(result)
    except (OSError, ValueError) as e:
        return Checked(
            attempt, None, [], [], ["%s: unreadable (%s)" % (relative(out, result), error_text(e))]
        )
    try:
        return _check(out, attempt, record, plans, manifests, pool, on_hashed, problems)
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as e:
        problems.append("%s: malformed record (%s: %s)" % (relative(out, result), type(e).__name__, e))
        return Checked(attempt, record, [], [], problems)


def _check(out, attempt, record, plans, manifests, pool, on_hashed, problems):
    result = relative(out, os.path.join(attempt, RESULT))

    def problem(path, text):
        problems.append("%s: %s" % (relative(out, path), text))

    def done(chunks=(), receipts=()):
        return Checked(attempt, record, list(chunks), list(receipts), problems)

    m = _RUN_DIR.fullmatch(os.path.basename(os.path.dirname(attempt)))
    family, profile = int(m.group(1)), m.group(2)
    if not isinstance(record, dict):
        problems.append("%s: not a record" % result)
        return done()
    if record.get("proved") is not True or record.get("problems") != []:
        problems.append("%s: does not record a proved run" % result)
        return done()
    if (record.get("family"), str(record.get("profile")), record.get("attempt")) != (
        family,
        profile,
        os.path.basename(attempt),
    ):
        problems.append(
            "%s: records family %s profile %s %s, not this directory's"
            % (result, record.get("family"), record.get("profile"), record.get("attempt"))
        )
        return done()
    digest = record["metadata_sha256"]
    plan = plans.get(digest)
    if plan is None:
        problems.append(
            "%s: planned from %s %s, not from %s"
            % (
                result,
                METADATA,
                _short(digest),
                " or ".join("plan/%s" % _short(d) for d in plans) or "a plan in OUT",
            )
        )
        return done()
    run = next((r for r in plan["runs"] if (r["family"], r["profile"]) == (family, profile)), None)
    if run is None:
        problems.append("%s: plan/%s has no run of family %d profile %s" % (result, digest, family, profile))
        return done()
    if record["plan"] != run:
        mine = record["plan"] if isinstance(record["plan"], dict) else {}
        problems.append(
            "%s: its plan differs from plan/%s: %s"
            % (
                result,
                digest,
                ", ".join(
                    "%s %r (there %r)" % (k, mine.get(k), run[k]) for k in run if mine.get(k) != run[k]
                ),
            )
        )
        return done()

    manifest, trouble = manifests.get(record["manifest_sha256"])
    if trouble:
        problems.append(trouble)
    elif manifest.files.get(METADATA) != digest:
        problem(
            manifest.path,
            "records %s as %s, the run was planned from %s"
            % (METADATA, _short(manifest.files.get(METADATA)), _short(digest)),
        )

    chunk_frames = record["chunk_frames"]
    if not (isinstance(chunk_frames, int) and 1 <= chunk_frames <= MAX_CHUNK_FRAMES):
        problems.append("%s: chunk_frames %r is not 1 to %d" % (result, chunk_frames, MAX_CHUNK_FRAMES))
        return done()
    chunks, names = record["chunks"], record["receipts"]
    if not isinstance(chunks, list) or not isinstance(names, list):
        problems.append("%s: chunks or receipts are not lists" % result)
        return done()
    if len(names) != len(chunks):
        problems.append("%s: %d chunks but %d receipts" % (result, len(chunks), len(names)))

    # The chunk lines in order, and the files they name; hashing starts at once.
    paths, hashes = [], []
    expected = run["family_first"]
    for k, c in enumerate(chunks):
        try:
            check_chunk_fields(c, run, expected, chunk_frames)
            path = chunk_path_of(out, attempt, family, c)
        except ProtocolError as e:
            problems.append("%s: chunk %d: %s" % (result, k, e))
            return done()
        paths.append(path)
        hashes.append(pool.submit(_hash, path, on_hashed) if pool else None)
        expected = c["end"]

    expected_names = {os.path.basename(p) for p in paths}
    for directory, wanted, suffix in (
        (CHUNKS, expected_names, ""),
        (RECEIPTS, {n + RECEIPT_SUFFIX for n in expected_names}, RECEIPT_SUFFIX),
    ):
        try:
            present = os.listdir(os.path.join(attempt, directory))
        except OSError as e:
            problem(os.path.join(attempt, directory), error_text(e))
            continue
        for name in sorted(present):
            if name.endswith(suffix) and name not in wanted:
                problem(os.path.join(attempt, directory, name), "not a chunk of this run's record")

    receipts = []
    for k, (c, path) in enumerate(zip(chunks, paths)):
        header = _chunk_file(path, c, run, hashes[k], on_hashed, problem)
        if k >= len(names):
            continue
        name = os.path.basename(path) + RECEIPT_SUFFIX
        receipt_path = os.path.join(attempt, RECEIPTS, name)
        if names[k] != name:
            problems.append("%s: receipt %d is %r, expected %s" % (result, k, names[k], name))
            continue
        try:
            with open(receipt_path, "rb") as f:
                text = f.read().decode()
        except FileNotFoundError:
            problem(receipt_path, "missing")
            continue
        except (OSError, UnicodeDecodeError) as e:
            problem(receipt_path, error_text(e))
            continue
        if manifest is None:
            continue
        try:
            r = check_receipt(text, c, manifest)
        except ProtocolError as e:
            problem(receipt_path, str(e))
            continue
        if header is not None and (header["profile"], header["family"], header["first"], header["end"]) != (
            r["profile"],
            r["family"],
            r["first"],
            r["end"],
        ):
            problem(
                receipt_path,
                "audits frames %d..%d, the chunk header holds %d..%d"
                % (r["first"], r["end"] - 1, header["first"], header["end"] - 1),
            )
            continue
        receipts.append(r)

    if manifest is not None:
        try:
            check_summary_fields(record["summary"], run, len(chunks), digest, manifest)
        except ProtocolError as e:
            problems.append("%s: %s" % (result, str(e)))
    if not problems:
        for p in crosscheck.check_run(run, chunks, receipts):
            problems.append("%s: %s" % (relative(out, attempt), p))
    return done(chunks, receipts)


def _hash(path, on_hashed):
    digest = sha256_file(path)
    if on_hashed:
        on_hashed(os.path.getsize(path))
    return digest


def _chunk_file(path, c, run, future, on_hashed, problem):
    """Checks one chunk file: there, of the announced size, with the announced digest,
    and a header with the plan's numbers. Returns its header fields, or None."""
    try:
        digest = future.result() if future else _hash(path, on_hashed)
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(HEADER_BYTES)
    except FileNotFoundError:
        problem(path, "missing")
        return None
    except OSError as e:
        problem(path, error_text(e))
        return None
    if size != c["chunk_bytes"]:
        problem(path, "is %d bytes, announced %d" % (size, c["chunk_bytes"]))
        return None
    if digest != c["chunk_sha256"]:
        problem(path, "SHA-256 is %s, announced and audited %s" % (digest, c["chunk_sha256"]))
        return None
    try:
        check_header(head, run, c["first"], c["end"])
    except ProtocolError as e:
        problem(path, str(e))
        return None
    le = lambda a, b: int.from_bytes(head[a:b], "little")
    return {"profile": le(16, 20), "family": le(20, 24), "first": le(24, 32), "end": le(32, 40)}


def _short(digest):
    return (digest[:12] + "…") if isinstance(digest, str) and len(digest) > 12 else str(digest)


class Judgement(collections.namedtuple("Judgement", "attempt record receipts problems")):
    """The verdict on a run's recorded attempt: KEPT when it still verifies;
    otherwise PROBLEMS say why (empty when nothing was ever proved)."""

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


def judge(out, family, profile, plans, manifests=None, pool=None, on_hashed=None):
    """The run's recorded attempt, checked: keep it, or say why not."""
    attempt, record, problems = recorded_attempt(out, family, profile)
    if attempt is None:
        return Judgement(None, None, [], problems)
    checked = check_attempt(out, attempt, plans, manifests, pool, on_hashed)
    return Judgement(attempt, checked.record, checked.receipts, problems + checked.problems)


def judge_all(out, keys, plans, jobs, on_hashed=None):
    """{(family, profile): Judgement} for KEYS, JOBS runs and JOBS hashes at once."""
    manifests = Manifests(out)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as hashing:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as judging:
            futures = {
                k: judging.submit(judge, out, k[0], k[1], plans, manifests, hashing, on_hashed) for k in keys
            }
            return {k: f.result() for k, f in futures.items()}
