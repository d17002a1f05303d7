"""What the Python tests share: the repository on the import path, one temporary
directory, one way to run a process and to run the pipeline's command line, and
snapshots of output trees."""

import hashlib
import os
import shutil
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


def finish(proc):
    """Waits for a started process; returns (exit status, stdout, stderr) as text."""
    out, err = proc.communicate()
    return proc.returncode, out.decode(), err.decode()


def run(cmd, cwd=REPO, env=None):
    return finish(start(cmd, cwd, env))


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
