"""Who may write an output directory. One controller at a time holds
OUT/locks/controller exclusively for its whole run and writes who it is into it; the
workflow's jobs hold it shared, so they run side by side but never beside a
controller. Each run has a lock of its own, OUT/locks/F<family>_P<profile>, held by
whatever keeps or redoes that run, so two jobs never both do one run.

verify writes nothing and takes no lock, not even a shared one for a moment: that
could turn away a controller starting in the same instant. It reads the kernel's
lock table instead to say whether a writer is at work.

The lock files are the one thing in OUT written in place: a lock belongs to an
inode, so replacing the file by rename would hand out a second lock."""

import errno
import fcntl
import json
import os
import socket
import time

from .untrusted import Refused, parse_json

LOCKS = "locks"
CONTROLLER = "controller"
# A lock file holds one short JSON line.
LOCK_LIMIT = 64 << 10


class Busy(RuntimeError):
    """The lock is held by someone else; the message names the holder."""


def lock_path(out, name=CONTROLLER):
    return os.path.join(out, LOCKS, name)


def holders(path):
    """[(pid, "WRITE" or "READ")] of the processes holding a flock on PATH, from the
    kernel's lock table (Linux); [] when nobody holds it, None when it cannot be told."""
    try:
        return _holders_of(os.stat(path))
    except OSError:
        return None


def _holders_of(st):
    """The holders (see holders) of the flock on the file whose status is ST."""
    try:
        with open("/proc/locks") as f:
            table = f.read().splitlines()
    except OSError:
        return None
    device = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    found = []
    for line in table:
        fields = line.split()
        # "1: FLOCK  ADVISORY  WRITE 123 fe:00:456 0 EOF"; waiters carry "->" after the number.
        if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == device:
            found.append((int(fields[4]), fields[3]))
    return found


def describe(path):
    """The holder of PATH as one line: the controller it records, else the pids the
    kernel names."""
    try:
        with open(path, "rb") as f:
            text = f.read(LOCK_LIMIT).decode(errors="replace")
    except OSError:
        text = ""
    return _holder(text, holders(path) or [])


def _holder(text, found):
    """The holder as one line, from the lock file's TEXT and the kernel's FOUND holders."""
    try:
        info = parse_json(text.strip(), "lock") if text.strip() else None
    except Refused:
        info = None
    if isinstance(info, dict) and {"pid", "host", "started", "command"} <= set(info):
        return "controller pid %s on %s, started %s: %s" % (
            info["pid"],
            info["host"],
            info["started"],
            " ".join(str(a) for a in info["command"])
            if isinstance(info["command"], list)
            else info["command"],
        )
    pids = ", ".join(str(pid) for pid, _ in found)
    if found and all(kind == "READ" for _, kind in found):
        return "workflow jobs (pids %s)" % pids
    return "another process%s" % (" (pid %s)" % pids if pids else "")


def _open(path):
    return os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)


def _take(fd, how, path):
    try:
        fcntl.flock(fd, how)
    except OSError as e:
        if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
            raise
        os.close(fd)
        raise Busy("%s is in use by %s" % (os.path.dirname(os.path.dirname(path)), describe(path))) from None


class Controller:
    """The exclusive lock of one controller on OUT, with its pid, host, start time and
    command line written into the lock file; release() empties the file first, so a
    later reader never mistakes a finished controller for the holder."""

    def __init__(self, out, command):
        self.path = lock_path(out)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        fd = _open(self.path)
        _take(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, self.path)
        self.fd = fd
        info = {
            "pid": os.getpid(),
            "host": socket.gethostname(),
            "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            "command": list(command),
        }
        os.ftruncate(fd, 0)
        os.pwrite(fd, (json.dumps(info) + "\n").encode(), 0)

    def release(self):
        if self.fd is not None:
            try:
                os.ftruncate(self.fd, 0)
            finally:
                os.close(self.fd)  # closing drops the lock
                self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


class Shared:
    """A workflow job's shared hold on OUT: many jobs at once, no controller beside them."""

    def __init__(self, out):
        self.path = lock_path(out)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        fd = _open(self.path)
        _take(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, self.path)
        self.fd = fd

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


class RunLock:
    """The lock of one run, waited for: whoever comes second finds the first one's
    attempt recorded and judges it like any other."""

    def __init__(self, out, name):
        path = lock_path(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.fd = _open(path)

    def __enter__(self):
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def writer_note(tree):
    """One line when a controller or a workflow job is at work on the output
    directory TREE (read as untrusted), else None. Read from the kernel's lock table,
    so checking takes no lock that could turn a starting controller away."""
    rel = LOCKS + "/" + CONTROLLER
    try:
        if tree.kind(rel) != "file":
            return None
        found = _holders_of(tree.stat(rel))
        if found is None:
            return "note: cannot tell whether a controller is at work on this directory (no /proc/locks)"
        if not found:
            return None
        text = tree.read(rel, LOCK_LIMIT, "lock file").decode(errors="replace")
    except Refused:
        return None
    return "note: %s is writing this directory; this verification covers what was recorded as it read" % (
        _holder(text, found)
    )
