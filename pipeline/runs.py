"""One (family, profile) run: a fresh attempt directory, spindle driven through its
acknowledgment protocol, one assayer per announced chunk, the run's cross-check,
and a record of the outcome; and the decision, under the run's lock, to keep the
recorded attempt or redo the run. Earlier attempts are never touched."""

import hashlib
import os
import subprocess
import time

from . import crosscheck, evidence
from .evidence import CHUNKS, RECEIPT_LIMIT, RECEIPT_SUFFIX, RECEIPTS, RESULT, RESULT_LIMIT, run_dir, run_rel
from .files import create_exclusive, dump_json, error_text, make_read_only, new_attempt, sha256_file
from .lock import RunLock
from .manifest import MissingProgram, find_program
from .plan import METADATA, metadata_digest, run_name
from .protocol import (
    HEADER_BYTES,
    RECORD_BYTES,
    MAX_CHUNK_FRAMES,
    ProtocolError,
    acknowledgment,
    check_chunk_line,
    check_header,
    check_receipt,
    check_summary,
    chunk_name,
)
from .scheduler import AUDIT, GENERATE, Slots
from .untrusted import Refused, Tree, join

COORDINATES = "hexagon/coordinates.txt"


class RunFailure(RuntimeError):
    pass


class Context:
    """What every run shares: paths, the manifest, the plan and its metadata digest,
    the chunk size, worker slots, the audit pool and a progress sink. Reading records
    needs only the first six."""

    def __init__(
        self,
        root,
        bindir,
        out,
        manifest,
        digest,
        plan=None,
        chunk_frames=MAX_CHUNK_FRAMES,
        slots=None,
        audit_pool=None,
        progress=None,
    ):
        self.root = os.path.abspath(root)
        self.bindir = os.path.abspath(bindir)
        self.out = os.path.abspath(out)
        self.tree = Tree(self.out)
        self.manifest = manifest
        self.digest = digest
        self.plan = plan
        self.manifests = evidence.Manifests(self.tree)
        self.chunk_frames = chunk_frames
        self.slots = slots or Slots(1)
        self.audit_pool = audit_pool
        self.progress = progress or (lambda *a, **k: None)
        self.stopping = False
        self._checked = {}

    def program(self, name):
        """The program's path, if it is the one the manifest recorded. A program is
        hashed again only when its file's identity (inode, size, modification time)
        changed since it was last found intact: a rebuild or a copy changes it, and
        assayer is started once per chunk."""
        try:
            exe = find_program(self.bindir, name)
            st = os.stat(exe)
        except MissingProgram as e:
            raise RunFailure(str(e)) from None
        except OSError as e:
            raise RunFailure(error_text(e)) from None
        identity = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if self._checked.get(name) != identity:
            if sha256_file(exe) != self.manifest.programs.get(name):
                raise RunFailure("%s changed since the source manifest was written" % exe)
            self._checked[name] = identity
        return exe


def _last_line(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").strip().splitlines()
        return lines[-1] if lines else "(no message)"
    except OSError:
        return "(no message)"


def audit_chunk(ctx, chunk, receipts_dir):
    """Runs assayer on one announced chunk and checks its receipt."""
    with ctx.slots.hold(AUDIT, announced=True):
        exe = ctx.program("assayer")
        path = os.path.join(os.path.dirname(receipts_dir), chunk["chunk"])
        name = os.path.basename(path)
        receipt = os.path.join(receipts_dir, name + RECEIPT_SUFFIX)
        err = os.path.join(receipts_dir, name + ".assayer.err")
        with open(err, "xb") as errf:
            proc = subprocess.run(
                [exe, path, COORDINATES, receipt, ctx.manifest.path],
                cwd=ctx.root,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=errf,
            )
    if proc.returncode != 0:
        raise RunFailure("assayer failed on %s (exit %d): %s" % (name, proc.returncode, _last_line(err)))
    with open(receipt, "rb") as f:
        text = f.read().decode()
    try:
        r = check_receipt(text, chunk, ctx.manifest)
    except ProtocolError as e:
        raise RunFailure("receipt of %s: %s" % (name, e)) from None
    stdout = proc.stdout.decode(errors="replace")
    want = "PASS frames=%d orbit_images=%d\n" % (r["frames"], r["checked_orbit_images"])
    if stdout != want:
        raise RunFailure("assayer on %s printed %r, expected %r" % (name, stdout, want))
    make_read_only(receipt)
    return os.path.basename(receipt), r


def acknowledge(proc, digest):
    """Answers spindle's chunk line: only now may it open the next chunk."""
    proc.stdin.write(acknowledgment(digest))
    proc.stdin.flush()


def _drive_spindle(ctx, run, attempt, chunks, frames, submit):
    """Starts spindle and answers its chunk lines. Acknowledges a chunk only after
    hashing the file itself and finding the announced digest; returns the summary.
    FRAMES, a hash object, is fed every chunk's records, in order."""
    chunks_dir = os.path.join(attempt, CHUNKS)
    rel = join(run_rel(run["family"], run["profile"]), os.path.basename(attempt))
    os.mkdir(chunks_dir)
    args = [
        ctx.program("spindle"),
        run["profile"],
        str(run["family"]),
        str(run["profile_frames"]),
        str(run["family_first"]),
        str(run["family_frames"]),
        str(run["family_keys"]),
        str(run["all_type_frames"]),
        chunks_dir,
        str(ctx.chunk_frames),
    ]
    err_path = os.path.join(attempt, "spindle.err")
    summary = None
    problem = None
    buffer = bytearray(HEADER_BYTES + RECORD_BYTES * ctx.chunk_frames)
    with open(err_path, "xb") as errf, open(
        os.path.join(attempt, "spindle.out"), "xb"
    ) as log, ctx.tree.enter(join(rel, CHUNKS)) as chunks_tree:
        proc = subprocess.Popen(
            args, cwd=ctx.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errf
        )
        try:
            expected = run["family_first"]
            for raw in proc.stdout:
                log.write(raw)
                log.flush()
                if problem is not None:
                    continue
                try:
                    if not raw.endswith(b"\n"):
                        raise ProtocolError("spindle left an unfinished line: %r" % raw[:200])
                    line = raw.decode()
                    if summary is not None:
                        raise ProtocolError("spindle wrote after its summary line")
                    if line.startswith('{"type":"chunk"'):
                        name = chunk_name(run["family"], expected)
                        c = check_chunk_line(
                            line, run, expected, ctx.chunk_frames, os.path.join(chunks_dir, name)
                        )
                        # The file is read once, into a buffer kept for the run: its
                        # digest decides the acknowledgment, and its records go into
                        # the run's frames digest while spindle goes on.
                        data = memoryview(buffer)[: c["chunk_bytes"]]
                        try:
                            chunks_tree.read_into(name, c["chunk_bytes"], [data])
                        except Refused as e:
                            raise ProtocolError("chunk %s" % e) from None
                        check_header(data[:HEADER_BYTES], run, c["first"], c["end"])
                        digest = hashlib.sha256(data).hexdigest()
                        if digest != c["chunk_sha256"]:
                            raise ProtocolError(
                                "chunk %s has digest %s, announced %s; not acknowledged"
                                % (name, digest, c["chunk_sha256"])
                            )
                        acknowledge(proc, digest)
                        frames.update(data[HEADER_BYTES:])
                        make_read_only(os.path.join(chunks_dir, name))
                        # Recorded relative to the attempt, so the directory can move.
                        c["chunk"] = CHUNKS + "/" + name
                        chunks.append(c)
                        expected = c["end"]
                        submit(c)
                    else:
                        summary = check_summary(line, run, len(chunks), ctx.digest, ctx.manifest)
                except BrokenPipeError:
                    problem = "spindle stopped reading its acknowledgments"
                except (ProtocolError, ValueError, OSError) as e:
                    problem = error_text(e)
                    # No acknowledgment: spindle fails on its closed input.
                    proc.stdin.close()
        finally:
            if not proc.stdin.closed:
                try:
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
            rc = proc.wait()
            proc.stdout.close()
    if problem is not None:
        raise RunFailure(problem + ("; spindle exit %d: %s" % (rc, _last_line(err_path)) if rc else ""))
    if rc != 0:
        raise RunFailure("spindle failed (exit %d): %s" % (rc, _last_line(err_path)))
    if summary is None:
        raise RunFailure("spindle ended without a summary line")
    return summary


def execute(ctx, run, redone=None):
    """Runs one (family, profile) in a fresh attempt directory; returns its record.
    The directory is made only once a worker slot is free, so an interrupted
    pipeline leaves no empty attempts behind for the runs it never started. REDONE
    ({"attempt", "reason"}) records which recorded attempt this one replaces, and why.
    The caller holds the run's lock."""
    family, profile = run["family"], run["profile"]
    attempt = None
    started = time.monotonic()
    chunks, futures, problems = [], [], []
    frames = hashlib.sha256()
    summary = None
    try:
        if metadata_digest(ctx.root) != ctx.digest:
            raise RunFailure("%s changed since planning" % METADATA)
        with ctx.slots.hold(GENERATE):
            if ctx.stopping:
                raise RunFailure("interrupted before spindle started")
            attempt = new_attempt(run_dir(ctx.out, family, profile))
            receipts_dir = os.path.join(attempt, RECEIPTS)
            os.mkdir(receipts_dir)
            started = time.monotonic()
            ctx.progress("start", run)

            def submit(c):
                ctx.slots.announce(AUDIT)
                futures.append(ctx.audit_pool.submit(audit_chunk, ctx, c, receipts_dir))
                ctx.progress("chunk", run, c)

            summary = _drive_spindle(ctx, run, attempt, chunks, frames, submit)
    except (RunFailure, OSError) as e:
        problems.append(error_text(e))
    receipts, names = [], []
    for fut in futures:
        try:
            name, r = fut.result()
            names.append(name)
            receipts.append(r)
            ctx.progress("audit", run, r)
        except (RunFailure, OSError, ProtocolError) as e:
            problems.append(error_text(e))
    if not problems:
        problems = crosscheck.check_run(run, chunks, receipts)
    record = {
        "family": family,
        "profile": profile,
        "attempt": os.path.basename(attempt) if attempt else None,
        "plan": run,
        "metadata_sha256": ctx.digest,
        "manifest_sha256": ctx.manifest.digest,
        "chunk_frames": ctx.chunk_frames,
        "chunks": chunks,
        "receipts": names,
        "summary": summary,
        "problems": problems,
        "proved": not problems,
        "seconds": round(time.monotonic() - started, 3),
        "redone": redone,
        # The digest of the run's records in frame-ID order (SHA-256 of nothing for a
        # run without frames), taken as the chunks were acknowledged.
        "frames_sha256": frames.hexdigest() if not problems else None,
    }
    if attempt is not None:
        try:
            create_exclusive(os.path.join(attempt, RESULT), dump_json(record))
        except OSError as e:
            record["problems"].append("cannot record the outcome: %s" % error_text(e))
            record["proved"] = False
    ctx.progress("done", run, record)
    return record


def judge(ctx, run, on_hashed=None):
    """The verdict on RUN's recorded attempt (evidence.judge), against the plan in use."""
    return evidence.judge(
        ctx.tree, run["family"], run["profile"], {ctx.digest: ctx.plan}, ctx.manifests, on_hashed
    )


def judge_all(ctx, chosen, workers):
    """The verdicts on the CHOSEN runs, WORKERS at once, the largest runs first."""
    sizes = {(r["family"], r["profile"]): r["family_frames"] for r in chosen}
    keys = [(r["family"], r["profile"]) for r in chosen]
    verdicts = evidence.judge_all(
        ctx.tree, keys, {ctx.digest: ctx.plan}, workers, manifests=ctx.manifests, sizes=sizes
    )
    return [verdicts[k] for k in keys]


def _kept(judged):
    return dict(judged.record, kept=True, frames_sha256=judged.frames_sha256)


def settle(ctx, run, judged=None, say=None):
    """Keeps RUN's recorded attempt if it still verifies, else runs it again in a new
    attempt, all under the run's lock, so two jobs never both do one run: the second
    finds the first one's attempt and keeps it. JUDGED is a verdict reached before the
    lock was taken; it is reached again if an attempt appeared meanwhile. A recorded
    attempt that no longer verifies is left as it is, as evidence, and SAY (a line
    sink) is told."""
    family, profile = run["family"], run["profile"]
    with RunLock(ctx.out, run_name(family, profile)):
        if judged is None or judged.attempt != evidence.recorded_attempt(ctx.out, family, profile)[0]:
            judged = judge(ctx, run)
        if judged.kept:
            return _kept(judged)
        redone = judged.redone(ctx.out, family, profile)
        if redone and say:
            say(redone_line(redone))
        return execute(ctx, run, redone and {"attempt": redone["attempt"], "reason": redone["reason"]})


def redone_line(redone):
    return "family %d profile %s: %s no longer verifies: %s; it is kept as evidence and the run is redone" % (
        redone["family"],
        redone["profile"],
        redone["attempt"] or "its recorded attempt",
        redone["reason"],
    )


def load_receipts(ctx, record):
    base = join(run_rel(record["family"], record["profile"]), record["attempt"], RECEIPTS)
    return [ctx.tree.json(join(base, name), RECEIPT_LIMIT, "receipt") for name in record["receipts"]]


def collect(ctx, chosen, workers=None):
    """Every chosen run's record: its recorded attempt if that still verifies, else
    the newest attempt's outcome (for the recorded attempt itself: why it no longer
    verifies), else None (never ran)."""
    records = {}
    verdicts = judge_all(ctx, chosen, workers or os.cpu_count() or 1)
    for r, judged in zip(chosen, verdicts):
        if judged.kept:
            records[(r["family"], r["profile"])] = _kept(judged)
            continue
        base = run_rel(r["family"], r["profile"])
        try:
            tried = evidence.attempt_names(ctx.tree, base)
        except Refused:
            tried = []
        rec = None
        for name in reversed(tried):
            if judged.attempt and name == os.path.basename(judged.attempt):
                rec = dict(judged.record, proved=False, problems=list(judged.problems))
                break
            try:
                value = ctx.tree.json(join(base, name, RESULT), RESULT_LIMIT, "run record")
                rec = dict(value, proved=False)
                break
            except (Refused, TypeError, ValueError):
                continue
        if rec is None and tried:
            rec = {
                "family": r["family"],
                "profile": r["profile"],
                "attempt": tried[-1],
                "chunks": [],
                "receipts": [],
                "summary": None,
                "proved": False,
                "problems": ["interrupted before its outcome was recorded"],
            }
        if rec is not None:
            records[(r["family"], r["profile"])] = rec
    return records
