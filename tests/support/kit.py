"""What the Python tests share: the repository on the import path, one temporary
directory, one way to run a process and to run the pipeline's command line,
snapshots of output trees, and the one writer of chunk files."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if REPO not in sys.path:
    sys.path.insert(0, REPO)


def temp_dir(prefix):
    """A fresh directory; remove it with remove_tree."""
    return tempfile.mkdtemp(prefix=prefix)


def remove_tree(path):
    # Published chunks and receipts are read-only; their directories are not.
    shutil.rmtree(path, ignore_errors=True)


def environment(env=None):
    """The test's environment with the repository importable and no bytecode written
    into the source tree, plus ENV."""
    e = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    e["PYTHONPATH"] = REPO + (os.pathsep + e["PYTHONPATH"] if e.get("PYTHONPATH") else "")
    e.update(env or {})
    return e


def start(cmd, cwd=REPO, env=None):
    """Starts CMD with standard input closed and both outputs captured."""
    return subprocess.Popen(
        cmd,
        cwd=cwd,
        env=environment(env),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def finish(proc, timeout=None):
    """Waits for a started process; returns (exit status, stdout, stderr) as text.
    TIMEOUT guards against a hang only: a process still running then is killed and
    the test fails."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise AssertionError("%s still ran after %s s" % (" ".join(map(str, proc.args)), timeout)) from None
    return proc.returncode, out.decode(), err.decode()


def run(cmd, cwd=REPO, env=None, timeout=None):
    return finish(start(cmd, cwd, env), timeout)


def pipeline_command(root, bindir, out, *args, python_args=("-m", "pipeline")):
    """The pipeline's command line (what ./run runs) on ROOT, BINDIR and OUT;
    PYTHON_ARGS replaces "-m pipeline" when a test drives the same command line
    through a script of its own."""
    return [sys.executable, *python_args, "--root", root, "--bin", bindir, "--out", out, *args]


def snapshot(top):
    """Relative path -> SHA-256 of every file under TOP."""
    files = {}
    for d, _, names in os.walk(top):
        for n in names:
            path = os.path.join(d, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return files


def tree_state(top):
    """Relative path -> (kind, mode, modification time in ns, SHA-256 or None) of TOP
    and everything under it, directories included: any write shows."""
    st = os.lstat(top)
    state = {".": ("dir", st.st_mode, st.st_mtime_ns, None)}
    for d, dirs, names in os.walk(top):
        for n in dirs + names:
            path = os.path.join(d, n)
            st = os.lstat(path)
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            kind = "dir" if os.path.isdir(path) else "file"
            state[os.path.relpath(path, top)] = (kind, st.st_mode, st.st_mtime_ns, digest)
    return state


# Chunk files, byte for byte as spindle writes them (docs/formats.md): the one
# writer of chunks in the Python tests, fake spindle included.
CHUNK_MAGIC = b"RQ47H6CHUNK2\0\0\0\0"


def chunk_header(
    profile, family, first, end, profile_frames, family_first, family_frames, family_keys, signs=None
):
    """The 92 header bytes; SIGNS are the 20 inner signs (+1 or -1, default all +1)."""
    data = CHUNK_MAGIC + struct.pack(
        "<IIQQQQQQ", profile, family, first, end, profile_frames, family_first, family_frames, family_keys
    )
    return data + bytes(0x01 if s > 0 else 0xFF for s in (signs or [1] * 20))


def chunk_record(frame_id, type_ordinal, patterns, face_lower_bound):
    """One 21-byte record: six 15-bit side patterns p0..p5."""
    return struct.pack("<II6HB", frame_id, type_ordinal, *patterns, face_lower_bound)


def chunk_bytes(
    profile, family, first, end, profile_frames, family_first, family_frames, family_keys, records, signs=None
):
    """A whole chunk: the header, then RECORDS as (frame_id, type_ordinal, patterns, face bound)."""
    data = chunk_header(
        profile, family, first, end, profile_frames, family_first, family_frames, family_keys, signs
    )
    return data + b"".join(chunk_record(*r) for r in records)


# The results digest as a referee recomputes it from docs/formats.md, sharing no code
# with the pipeline: the records of each run's chunks, in order, then one line per run.
RESULTS_PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")


def run_records_digest(chunks_dir):
    """(frames, SHA-256 of the records) of the chunks in CHUNKS_DIR, in name order
    (the names carry the zero-padded first frame ID)."""
    h = hashlib.sha256()
    frames = 0
    for name in sorted(os.listdir(chunks_dir)):
        with open(os.path.join(chunks_dir, name), "rb") as f:
            records = f.read()[92:]
        h.update(records)
        frames += len(records) // 21
    return frames, h.hexdigest()


def results_digest(out, families, profiles, attempt="attempt-1"):
    """SHA-256 over "<profile> <family> <frames> <frames_sha256>\\n" per run."""
    lines = []
    for p in sorted(map(str, profiles), key=RESULTS_PROFILES.index):
        for f in sorted(families):
            chunks = os.path.join(out, "runs", "F%02d_P%s" % (f, p), attempt, "chunks")
            frames, digest = run_records_digest(chunks)
            lines.append("%s %d %d %s\n" % (p, f, frames, digest))
    return hashlib.sha256("".join(lines).encode()).hexdigest()
