"""`show [--json] CHUNK...` and `show [--json] OUT RUN...`: the frames of chunk files,
or of whole runs of an output directory, as text or JSON lines. A chunk is read
whole and judged by the chunk reader's rules before any of its frames is printed, so
a damaged one prints nothing but the reader's message; a run is read through
pipeline.results, which also holds every chunk to the digest that was announced and
audited. Nothing is read through a link, and only regular files are opened (a FIFO
named on the command line is refused, not waited on)."""

import os
import sys

from . import chunkfile, render
from .results import Results, ResultsError, records_problem
from .untrusted import Missing, Refused, Tree

try:
    import numpy
except ImportError:  # numpy is optional: a line at a time without it
    numpy = None

RUN_NAME = "F<family>_P<profile>"


class _Out:
    """Standard output as bytes."""

    def __init__(self, stream):
        self.buffer = getattr(stream, "buffer", None)
        self.stream = stream

    def write(self, data):
        if self.buffer is not None:
            self.buffer.write(data)
        else:
            self.stream.write(data.decode())

    def flush(self):
        (self.buffer or self.stream).flush()


def read_chunk_file(path):
    """(header, record bytes) of the chunk file PATH, judged whole; ChunkError or
    Refused when it is refused."""
    directory, name = os.path.split(os.path.abspath(path))
    header, body = chunkfile.split_chunk(Tree(directory).read(name, chunkfile.MAX_CHUNK_BYTES + 1, "chunk"))
    problem = records_problem(header, body)
    if problem:
        raise chunkfile.ChunkError(problem)
    return header, body


def _emit(out, header, body, as_json):
    if as_json:
        out.write(render.header_line(header))
    out.write(render.lines(body, as_json, numpy))


def show_chunks(paths, as_json, out, stderr):
    status = 0
    for path in paths:
        try:
            header, body = read_chunk_file(path)
        except (chunkfile.ChunkError, Refused) as e:
            out.flush()
            message = str(e)
            if isinstance(e, Refused):  # the reader's message, and why where it helps
                message = "RQ47H6CHUNK2: cannot open %s%s" % (
                    path,
                    "" if isinstance(e, Missing) else " (%s)" % e.reason,
                )
            print("%s: %s" % (path, message), file=stderr)
            status = 1
            continue
        _emit(out, header, body, as_json)
    return status


def show_runs(directory, names, as_json, out, stderr):
    """The frames of the runs NAMES (F07_P411) of the output directory, in order."""
    try:
        results = Results(directory)
    except (ResultsError, Refused) as e:
        print(str(e), file=stderr)
        return 1
    with results:
        for name in names:
            key = _run_key(name)
            if key is None:
                print("%s: not a run name (%s, for example F07_P411)" % (name, RUN_NAME), file=stderr)
                return 2
            try:
                for header, body in results.chunks(*key):
                    _emit(out, header, body, as_json)
            except ResultsError as e:
                out.flush()
                print(str(e), file=stderr)
                return 1
    return 0


def _run_key(name):
    family, _, profile = name.partition("_P")
    if not (family.startswith("F") and family[1:].isdigit() and profile.isdigit()):
        return None
    return int(family[1:]), profile


def show(paths, as_json=False, stdout=None, stderr=None):
    """Prints the frames of PATHS: chunk files, or an output directory followed by run
    names. Returns the exit status: 1 if anything was refused."""
    out = _Out(stdout or sys.stdout)
    stderr = stderr or sys.stderr
    try:
        if os.path.isdir(paths[0]):
            if len(paths) < 2:
                print("show: after an output directory, name its runs (%s)" % RUN_NAME, file=stderr)
                return 2
            return show_runs(paths[0], paths[1:], as_json, out, stderr)
        return show_chunks(paths, as_json, out, stderr)
    finally:
        out.flush()
