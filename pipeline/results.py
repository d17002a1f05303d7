"""The frames of a finished output directory, for whoever builds on them.

    from pipeline import results

    with results.open("out") as r:
        for run in r.runs():                         # every run in the directory
            print(run.family, run.profile, run.frames, run.frames_sha256)
        for frame in r.frames(7, 411):               # pipeline.chunkfile.Frame, in frame-ID order
            print(frame.frame_id, frame.patterns, frame.face_lower_bound)
        array = r.array(7, 411)                      # numpy: one structured array (pipeline.bulk)

A run is read from the attempt that stands for it, by the rule of `verify` and the
rerun: the newest attempt recorded as proved, judged again from its record, receipts,
plan and source manifest (evidence.check_attempt). A run that does not stand is
refused with the reason; a superseded attempt is never read. Every chunk is hashed in
the same pass that reads it and must have the size and the digest that spindle
announced and assayer audited, and its header and records must keep the chunk
reader's rules; otherwise reading fails, naming the file. The directory is read as
untrusted input (pipeline.untrusted)."""

import concurrent.futures
import hashlib
import os

from . import chunkfile, evidence, report
from .plan import PROFILES, derived_plans, run_name
from .protocol import HEADER_BYTES, RECORD_BYTES, ProtocolError, check_header
from .untrusted import Refused, Tree, join


try:
    from . import bulk
except ImportError:  # numpy is optional
    bulk = None


def records_problem(header, body):
    """The reader's message for the first record of BODY that breaks its rules, or None."""
    if bulk is not None:
        return bulk.records_problem(header, bulk.np.frombuffer(body, bulk.np.uint8))
    try:
        chunkfile.decode_frames(header, body)
    except chunkfile.ChunkError as e:
        return str(e)
    return None


# Chunks read by one thread and judged together: fewer, larger vectorised steps,
# each holding the interpreter's lock for less of the time.
CHUNKS_AT_ONCE = 8


class ResultsError(RuntimeError):
    """A run that cannot be read; the message names the run or the file."""


class Run:
    """One run of the directory: FAMILY, PROFILE (integers), FRAMES, FRAMES_SHA256 (the
    digest of its records in frame-ID order), ATTEMPT (the attempt that stands,
    relative to OUT, or None), PROVED, and PROBLEM (why it does not stand, or None)."""

    def __init__(self, family, profile, attempt=None, record=None, plan=None, problem=None, digest=None):
        self._compute_digest = digest
        self.family = family
        self.profile = int(profile)
        self.attempt = attempt
        self.problem = problem
        self.proved = problem is None
        self._record = record
        self._plan = plan
        self._digest = record.get("frames_sha256") if record and self.proved else None
        self.chunks = list(record["chunks"]) if record and self.proved else []
        self.frames = sum(c["frames"] for c in self.chunks)

    @property
    def name(self):
        return run_name(self.family, self.profile)

    @property
    def frames_sha256(self):
        """The run's frames digest as recorded when it was proved (`./run verify`
        recomputes it from the chunks); for records of earlier versions, which lack
        it, computed here from the chunks. None for a run that does not stand."""
        if self._digest is None and self.proved:
            self._digest = self._compute_digest(self)
        return self._digest

    def chunk_rels(self):
        return [join(self.attempt, evidence.CHUNKS, chunkfile_name(self.family, c)) for c in self.chunks]

    def __repr__(self):
        return "Run(family=%d, profile=%d, frames=%d, proved=%s)" % (
            self.family,
            self.profile,
            self.frames,
            self.proved,
        )


def chunkfile_name(family, c):
    return "family%02d_%012d.chunk" % (family, c["first"])


def open(out):  # noqa: A001  (the entry's name, as in the standard library's readers)
    """The results of the output directory OUT."""
    return Results(out)


class Results:
    def __init__(self, out, workers=None):
        self.tree = Tree(out)
        if self.tree.kind("") != "directory":
            raise ResultsError("%s: no such directory" % out)
        self.plans, self.plan_problems = derived_plans(self.tree)
        self.manifests = evidence.Manifests(self.tree)
        self.workers = workers or os.cpu_count() or 1
        self._judged = {}
        self._pool = None
        # The runs OUT holds, listed once.
        self._recorded = evidence.recorded_runs(self.tree)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._pool is not None:
            self._pool.shutdown()
            self._pool = None

    def pool(self):
        if self._pool is None:
            self._pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.workers)
        return self._pool

    # -- Runs ------------------------------------------------------------------------

    def runs(self):
        """Every run in the directory, in profile order then family order; those that
        do not stand have PROVED false and a PROBLEM."""
        return [self.run(f, p) for f, p in self._recorded]

    def run(self, family, profile):
        """The run (family, profile), judged once; ResultsError when OUT holds none."""
        key = (int(family), str(profile))
        if key[1] not in PROFILES or not 0 <= key[0] < 16:
            raise ResultsError("no such run: family %s profile %s" % (family, profile))
        if key not in self._judged:
            self._judged[key] = self._judge(*key)
        return self._judged[key]

    def _judge(self, family, profile):
        if (family, profile) not in self._recorded:
            raise ResultsError("%s: this directory holds no attempt of it" % run_name(family, profile))
        judged = evidence.judge(self.tree, family, profile, self.plans, self.manifests, chunks_later=True)
        if judged.attempt is None:
            why = "; ".join(
                judged.problems
            ) or "no attempt is recorded as proved%s" % evidence.newest_outcome(self.tree, family, profile)
            return Run(family, profile, problem=why)
        rel = evidence.relative(self.tree, judged.attempt)
        record = judged.record
        digest = record.get("metadata_sha256")
        trouble = list(judged.problems)
        trouble += [
            p for p in self.plan_problems if isinstance(digest, str) and p.startswith("plan/" + digest)
        ]
        if trouble:
            return Run(family, profile, rel, problem=trouble[0])
        plan = next(r for r in self.plans[digest]["runs"] if (r["family"], r["profile"]) == (family, profile))
        return Run(family, profile, rel, record, plan, digest=self._frames_digest)

    def proved(self, family, profile):
        run = self.run(family, profile)
        if not run.proved:
            raise ResultsError("%s: not proved: %s" % (run.name, run.problem))
        return run

    def select(self, families, profiles):
        """The runs of a selection, in profile order then family order; ResultsError
        when one of them does not stand."""
        chosen = sorted((str(p) for p in profiles), key=PROFILES.index)
        return [self.proved(f, p) for p in chosen for f in sorted(families)]

    def results_sha256(self, runs):
        """The results digest (docs/formats.md) of RUNS (Run objects that stand): SHA-256
        over "<profile> <family> <frames> <frames_sha256>" lines, profiles in their
        order, then families: the digest the report states."""
        entries = []
        for run in runs:
            if not run.proved:
                raise ResultsError("%s: not proved: %s" % (run.name, run.problem))
            entries.append(
                {
                    "profile": run.profile,
                    "family": run.family,
                    "frames": run.frames,
                    "frames_sha256": run.frames_sha256,
                }
            )
        if not entries:
            return hashlib.sha256().hexdigest()
        return report.results_sha256([dict(e, proved=True) for e in entries])

    # -- Chunks ------------------------------------------------------------------------

    def _chunk_problem(self, run, k, head, digest, body_check):
        """The problem of chunk K of RUN, read as HEAD (its 92 header bytes) with the
        SHA-256 DIGEST; BODY_CHECK(header) judges its records. None when it stands."""
        c = run.chunks[k]
        if digest != c["chunk_sha256"]:
            return "SHA-256 is %s, announced and audited %s" % (digest, c["chunk_sha256"])
        try:
            check_header(head, run._plan, c["first"], c["end"])
            header = chunkfile.decode_header(head)
        except (ProtocolError, chunkfile.ChunkError) as e:
            return str(e)
        return body_check(header)

    def _read_chunk(self, run, k):
        """(header bytes, body bytes) of chunk K of RUN, checked whole."""
        c = run.chunks[k]
        rel = run.chunk_rels()[k]
        head, body = bytearray(HEADER_BYTES), bytearray(c["chunk_bytes"] - HEADER_BYTES)
        try:
            self.tree.read_into(rel, c["chunk_bytes"], [head, body])
        except Refused as e:
            raise ResultsError(str(e)) from None
        digest = hashlib.sha256(head)
        digest.update(body)
        return rel, bytes(head), bytes(body), digest.hexdigest()

    def chunks(self, family, profile):
        """(header, record bytes) of every chunk of the run, in order, each read whole,
        hashed and judged before it is given out; the next chunk is read and hashed
        meanwhile, in another thread."""
        run = self.proved(family, profile)
        pending = None
        for k in range(len(run.chunks)):
            current = pending.result() if pending else self._read_chunk(run, k)
            pending = self.pool().submit(self._read_chunk, run, k + 1) if k + 1 < len(run.chunks) else None
            rel, head, body, digest = current
            judged = []

            def records(header):
                judged.append(header)
                return records_problem(header, body)

            problem = self._chunk_problem(run, k, head, digest, records)
            if problem:
                raise ResultsError("%s: %s" % (rel, problem))
            yield judged[0], body

    def frames(self, family, profile):
        """The frames of the run, in frame-ID order (pipeline.chunkfile.Frame); each
        chunk is judged whole before any of its frames is given out."""
        for header, body in self.chunks(family, profile):
            yield from chunkfile.decode_frames(header, body)

    def array(self, family, profile):
        """The frames of the run as one numpy structured array (pipeline.bulk.DTYPE),
        read chunk by chunk straight into it, every chunk hashed and its records
        judged vectorised, by as many threads as there are cores."""
        if bulk is None:
            raise ResultsError(
                "numpy is not installed (Debian's python3-numpy: scripts/install-deps.sh --numpy); "
                "frames() reads the same runs without it"
            ) from None
        run = self.proved(family, profile)
        array = bulk.empty(run.frames)
        raw = bulk.raw_bytes(array)
        rels = run.chunk_rels()
        starts = []
        at = 0
        for c in run.chunks:
            starts.append(at)
            at += c["chunk_bytes"] - HEADER_BYTES

        def fill(group):
            """Reads, hashes and checks the header of each chunk of GROUP; then judges
            the group's records at once (fewer, larger vectorised steps)."""
            headers = []
            for k in group:
                c = run.chunks[k]
                body = raw[starts[k] : starts[k] + c["chunk_bytes"] - HEADER_BYTES]
                head = bytearray(HEADER_BYTES)
                try:
                    self.tree.read_into(rels[k], c["chunk_bytes"], [head, body])
                except Refused as e:
                    return str(e)
                digest = hashlib.sha256(head)
                digest.update(body)
                problem = self._chunk_problem(run, k, bytes(head), digest.hexdigest(), headers.append)
                if problem:
                    return "%s: %s" % (rels[k], problem)
            lo, hi = starts[group[0]], starts[group[-1]] + run.chunks[group[-1]]["chunk_bytes"] - HEADER_BYTES
            # Consecutive chunks of a run continue each other's frame IDs and type
            # ordinals, so their records keep the rules together exactly when each
            # chunk keeps them and the ordinals go on rising from chunk to chunk.
            if bulk.records_keep_rules(headers[0], bulk.np.frombuffer(raw[lo:hi], bulk.np.uint8)):
                return None
            for k, header in zip(group, headers):
                body = bulk.np.frombuffer(
                    raw[starts[k] : starts[k] + run.chunks[k]["chunk_bytes"] - HEADER_BYTES], bulk.np.uint8
                )
                problem = bulk.records_problem(header, body)
                if problem:
                    return "%s: %s" % (rels[k], problem)
            for k in group[1:]:
                before = raw[starts[k] - RECORD_BYTES + 4 : starts[k] - RECORD_BYTES + 8]
                if int.from_bytes(raw[starts[k] + 4 : starts[k] + 8], "little") <= int.from_bytes(
                    before, "little"
                ):
                    return "%s: its type ordinals do not rise from the chunk before it" % rels[k]
            # The group keeps the rules exactly when its chunks and their joins do; if
            # the two ways of judging ever disagree, the run is not read.
            return "%s: its records are refused by the vectorised rules alone" % rels[group[0]]

        groups = [
            list(range(k, min(k + CHUNKS_AT_ONCE, len(run.chunks))))
            for k in range(0, len(run.chunks), CHUNKS_AT_ONCE)
        ]
        for problem in self.pool().map(fill, groups):
            if problem:
                raise ResultsError(problem)
        return array

    def _frames_digest(self, run):
        """The run's frames digest from its chunks, for records that do not state it."""
        h = hashlib.sha256()
        for _, body in self.chunks(run.family, run.profile):
            h.update(body)
        return h.hexdigest()
