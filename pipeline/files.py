"""File primitives: outputs are created exclusively or replaced by rename, never
overwritten in place, and nothing here deletes a file that another step wrote."""

import hashlib
import json
import os
import re
import stat
import tempfile

# Attempt directories are numbered from 1. Earlier versions padded the number of
# a sample check's attempt to three digits (attempt-001); those are still read.
ATTEMPT = re.compile(r"attempt-0*([1-9][0-9]*)")


def plural(n, word):
    """ "1 chunk", "2 chunks"."""
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def size_text(n):
    """A byte count for people: "4.6 kB", "6.6 GB"."""
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.1f %s" % (n / scale, unit)
    return plural(n, "byte")


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def sha256_bytes(data):
    return hashlib.sha256(data).hexdigest()


def _temporary_beside(path, data):
    """A new file in PATH's directory holding DATA, synced; returns its name."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
    except BaseException:
        _remove_own(tmp)
        raise
    return tmp


def _remove_own(tmp):
    # Only our own temporary is ever removed.
    try:
        os.unlink(tmp)
    except OSError:
        pass


def create_exclusive(path, text):
    """Creates PATH with TEXT; fails with FileExistsError if anything is there. The
    text is written beside it first and linked into place, so nobody, a concurrent
    job included, ever reads PATH half written."""
    data = text.encode() if isinstance(text, str) else text
    tmp = _temporary_beside(path, data)
    try:
        os.link(tmp, path)
    finally:
        _remove_own(tmp)


def create_or_same(path, text):
    """Creates PATH with TEXT, or accepts an existing file with exactly that text.
    Content-addressed files (plan counts, manifests) are shared between runs."""
    data = text.encode() if isinstance(text, str) else text
    try:
        create_exclusive(path, data)
    except FileExistsError:
        with open(path, "rb") as f:
            if f.read() != data:
                raise RuntimeError("Refusing to replace %s: it holds different content" % path)


def replace_atomic(path, text):
    """Replaces PATH by writing a temporary file beside it and renaming it."""
    data = text.encode() if isinstance(text, str) else text
    tmp = _temporary_beside(path, data)
    try:
        os.rename(tmp, path)
    except BaseException:
        _remove_own(tmp)
        raise


def make_read_only(path):
    mode = os.stat(path).st_mode
    os.chmod(path, mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))


def dump_json(value):
    """One-line JSON with a newline; refuses NaN so every value stays valid JSON."""
    return json.dumps(value, allow_nan=False, separators=(",", ":")) + "\n"


def new_attempt(parent):
    """Creates the next attempt directory under PARENT, numbered after every existing
    one; the exclusive mkdir makes two allocators racing for a number pick two."""
    os.makedirs(parent, exist_ok=True)
    numbers = [int(m.group(1)) for n in os.listdir(parent) for m in [ATTEMPT.fullmatch(n)] if m]
    k = max(numbers, default=0) + 1
    while True:
        path = os.path.join(parent, "attempt-%d" % k)
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            k += 1


def excerpt(value, width=80):
    """A value read from a file, for a message: its repr, cut to WIDTH characters."""
    text = repr(value)
    return text if len(text) <= width else text[: width - 1] + "…"


def error_text(e):
    """An error as one line: an OSError by its reason and file, anything else by its text."""
    if isinstance(e, OSError) and e.strerror:
        return "%s%s" % (e.strerror, ": " + str(e.filename) if e.filename else "")
    return str(e)
