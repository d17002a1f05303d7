"""The SOURCE_MANIFEST handed to assayer: the project's commit and the digest of
every source, data file and program, so a receipt pins down exactly what ran;
and the one lookup of those programs."""

import os
import re
import subprocess

from .files import create_or_same, sha256_bytes, sha256_file

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DATA_FILES = (
    "hexagon/metadata.txt",
    "hexagon/face_guard_data.txt",
    "hexagon/coordinates.txt",
    "pentagon/types.txt",
    "pentagon/radials.txt",
    "pentagon/samples.txt",
)
PROGRAMS = ("spindle", "assayer", "sifter", "framecount", "census")
# The headers that name, once, the sources each program digests into its output.
PROGRAM_HEADERS = {
    "spindle": "hexagon/shard_stream_v2/spindle.hpp",
    "assayer": "hexagon/shard_stream_v2/assayer.hpp",
}
_HASHED_SOURCE = re.compile(r'\{"(\w+_sha256)",\s*"([^"]+)"\}')


def hashed_sources(repo=REPO):
    """{program: [(output key, source path), ...]} as the programs' headers list them."""
    table = {}
    for program, header in PROGRAM_HEADERS.items():
        with open(os.path.join(repo, header)) as f:
            text = f.read()
        start = text.find("HASHED_SOURCES")
        entries = _HASHED_SOURCE.findall(text[start : text.find("}};", start)]) if start >= 0 else []
        if not entries:
            raise RuntimeError("%s lists no HASHED_SOURCES" % header)
        table[program] = entries
    return table


HASHED_SOURCES = hashed_sources()
# Output key -> source path; a key that two programs share names the same file.
SOURCE_KEYS = {key: path for entries in HASHED_SOURCES.values() for key, path in entries}
SKIP_DIRS = {".git", "build", "__pycache__"}


def _git(root, *args):
    try:
        proc = subprocess.run(
            ["git", "-C", root, *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL,
        )
    except OSError:
        return None
    return proc.stdout.decode(errors="replace") if proc.returncode == 0 else None


def project_files(root, exclude):
    listed = _git(root, "ls-files", "-z")
    if listed is not None:
        names = {n for n in listed.split("\0") if n}
    else:
        names = set()
        for d, subdirs, files in os.walk(root):
            subdirs[:] = sorted(
                s
                for s in subdirs
                if s not in SKIP_DIRS and os.path.abspath(os.path.join(d, s)) not in exclude
            )
            for f in files:
                names.add(os.path.relpath(os.path.join(d, f), root))
    names.update(DATA_FILES)
    return sorted(
        n
        for n in names
        if os.path.isfile(os.path.join(root, n)) and not os.path.islink(os.path.join(root, n))
    )


class MissingProgram(RuntimeError):
    pass


def find_program(bindir, name, label=None):
    """The path of program NAME in BINDIR, which must be an executable file; LABEL
    names it in the message when its name alone would not say what it is for."""
    exe = os.path.join(bindir, name)
    if not os.path.isfile(exe) or not os.access(exe, os.X_OK):
        raise MissingProgram("%s missing or not executable: %s" % (label or name, exe))
    return exe


class Manifest:
    def __init__(self, path, digest, files, programs, commit):
        self.path = path
        self.digest = digest
        self.files = files  # relative path -> digest
        self.programs = programs  # program name -> digest
        self.commit = commit

    def source(self, key):
        return self.files.get(SOURCE_KEYS[key])


def build_manifest(root, bindir, out):
    """Writes (or finds, content-addressed) the manifest under OUT/manifests."""
    exclude = {os.path.abspath(out), os.path.abspath(os.path.join(root, "build"))}
    commit = (_git(root, "rev-parse", "HEAD") or "").strip() or "unknown"
    status = _git(root, "status", "--porcelain", "--untracked-files=no")
    worktree = "unknown" if status is None else ("clean" if status.strip() == "" else "modified")
    files = {n: sha256_file(os.path.join(root, n)) for n in project_files(root, exclude)}
    programs = {}
    for name in PROGRAMS:
        exe = os.path.join(bindir, name)
        if os.path.isfile(exe):
            programs[name] = sha256_file(exe)
    lines = ["rq47-source-manifest-v1", "commit " + commit, "worktree " + worktree]
    lines += ["file %s  %s" % (d, n) for n, d in sorted(files.items())]
    lines += ["program %s  %s" % (d, n) for n, d in sorted(programs.items())]
    text = "\n".join(lines) + "\n"
    digest = sha256_bytes(text.encode())
    directory = os.path.join(out, "manifests")
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "manifest-%s.txt" % digest)
    create_or_same(path, text)
    return Manifest(path, digest, files, programs, commit)


def load_manifest(path):
    """Reads a manifest written by build_manifest, checking its name's digest."""
    with open(path, "rb") as f:
        return parse_manifest(path, f.read())


def parse_manifest(path, data):
    """The manifest whose bytes DATA were read from PATH; its name must carry their digest."""
    digest = sha256_bytes(data)
    if os.path.basename(path) != "manifest-%s.txt" % digest:
        raise RuntimeError("Source manifest %s does not match its digest" % path)
    files, programs, commit = {}, {}, "unknown"
    for line in data.decode().splitlines()[1:]:
        kind, _, rest = line.partition(" ")
        if kind == "commit":
            commit = rest
        elif kind in ("file", "program"):
            d, _, name = rest.partition("  ")
            (files if kind == "file" else programs)[name] = d
    return Manifest(path, digest, files, programs, commit)
