"""Every read of an output directory goes through here. The directory may come from
anyone (a colleague, a referee's download, a disk that failed), so it is read as
untrusted input, and these rules live in this one place:

- no symbolic link is followed, anywhere below the top: each component of a path is
  opened relative to its parent's descriptor with O_NOFOLLOW, and the pipeline never
  writes a link, so one found is named as a problem;
- only regular files and directories are opened: a FIFO, a device or a socket is
  refused from its status, before any open that could block or act on a device;
- a file's size is known before it is read: JSON and text files have a cap, a chunk
  must have the size that was announced, so a sparse giant costs nothing;
- JSON is parsed only within a nesting depth, so a deep document is a problem, not a
  crash;
- every failure is a Refused naming the path relative to the top, never a traceback.

The top itself is the directory the user named; it may be reached through a link."""

import errno
import hashlib
import json
import os
import re
import stat

# Nesting deeper than any record the pipeline writes (summary.json nests four levels).
MAX_JSON_DEPTH = 32
BLOCK = 1 << 20
_FILE_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
_DIR_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_DIRECTORY | os.O_CLOEXEC
_KINDS = (
    (stat.S_ISREG, "file"),
    (stat.S_ISDIR, "directory"),
    (stat.S_ISLNK, "symbolic link"),
    (stat.S_ISFIFO, "FIFO"),
    (stat.S_ISCHR, "character device"),
    (stat.S_ISBLK, "block device"),
    (stat.S_ISSOCK, "socket"),
)
_STRINGS = re.compile(r'"(?:[^"\\]|\\.)*"', re.S)
_NOT_BRACKETS = re.compile(r"[^\[\]{}]+")


class Refused(RuntimeError):
    """A path that cannot be read as what it should be. str() is one problem line:
    the path relative to the top, a colon and the reason."""

    def __init__(self, rel, reason):
        super().__init__("%s: %s" % (rel, reason))
        self.rel = rel
        self.reason = reason


class Missing(Refused):
    def __init__(self, rel):
        super().__init__(rel, "missing")


def kind_of(mode):
    for test, name in _KINDS:
        if test(mode):
            return name
    return "special file"


def join(*parts):
    """A relative path of OUT from its parts, always with "/"."""
    return "/".join(p for p in parts if p not in ("", "."))


def json_depth_ok(text, limit=MAX_JSON_DEPTH):
    """Whether TEXT nests arrays and objects at most LIMIT deep (brackets inside
    strings do not count). Checked before parsing: the parser recurses."""
    depth = 0
    for c in _NOT_BRACKETS.sub("", _STRINGS.sub("", text)):
        depth += 1 if c in "[{" else -1
        if depth > limit:
            return False
    return True


def parse_json(text, rel, limit=MAX_JSON_DEPTH, **options):
    """TEXT as JSON, or Refused naming REL: not JSON, or nested too deep."""
    if not json_depth_ok(text, limit):
        raise Refused(rel, "JSON nested deeper than %d levels" % limit)
    try:
        return json.loads(text, **options)
    except RecursionError:
        raise Refused(rel, "JSON nested too deep") from None
    except ValueError as e:
        raise Refused(rel, "not JSON (%s)" % e) from None


class Tree:
    """The output directory TOP, read by relative paths ("runs/F03_P51/attempt-1")."""

    def __init__(self, top, _fd=None, _prefix=""):
        self.top = top.top if isinstance(top, Tree) else os.path.abspath(top)
        # An entered directory (enter()) holds its own descriptor; names in messages
        # stay relative to the output directory.
        self._fd = _fd
        self._prefix = _prefix

    def enter(self, rel):
        """The directory REL as a Tree of its own, opened once, with no link followed
        on the way: reads below it then open one component each. Close it, or use it in
        a with block."""
        parent, name = self._parent(rel)
        fd = self._enter(parent, name, rel)
        return Tree(self.path(rel), fd, self._name(rel))

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _name(self, rel):
        """REL as the output directory names it."""
        return join(self._prefix, rel)

    def _open_top(self):
        if self._fd is not None:
            return os.dup(self._fd)
        return os.open(self.top, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)

    def path(self, rel):
        """The absolute path of REL, for messages and for programs started on it."""
        return os.path.join(self.top, *rel.split("/")) if rel else self.top

    # -- Descriptors -------------------------------------------------------------

    def _parent(self, rel):
        """(descriptor of REL's directory, REL's last component); the caller closes
        the descriptor. Every directory on the way is opened without following a link."""
        parts = [p for p in rel.split("/") if p]
        if not parts or any(p in (".", "..") for p in parts):
            raise Refused(self._name(rel) or ".", "not a path inside the directory")
        try:
            fd = self._open_top()
        except FileNotFoundError:
            raise Missing(self._name("") or ".") from None
        except OSError as e:
            raise Refused(self._name("") or ".", _reason(e)) from None
        # _enter closes the descriptor it is given, on success and on failure.
        for k, part in enumerate(parts[:-1]):
            fd = self._enter(fd, part, "/".join(parts[: k + 1]))
        return fd, parts[-1]

    def _at(self, fd, name, rel, call, *args):
        """CALL(NAME, *ARGS, dir_fd=FD), its failures named for REL: Missing when
        nothing is there, Refused otherwise."""
        try:
            return call(name, *args, dir_fd=fd)
        except FileNotFoundError:
            raise Missing(self._name(rel)) from None
        except OSError as e:
            raise Refused(self._name(rel), _reason(e)) from None

    def _lstat(self, fd, name, rel):
        return self._at(fd, name, rel, _lstat_at)

    def _enter(self, fd, name, rel):
        """Opens directory NAME below FD (closing FD); a link or a file is refused."""
        try:
            st = self._lstat(fd, name, rel)
            if not stat.S_ISDIR(st.st_mode):
                raise Refused(self._name(rel), _wrong_kind(st.st_mode, "directory"))
            return self._at(fd, name, rel, os.open, _DIR_FLAGS)
        finally:
            os.close(fd)

    def _open_file(self, rel):
        """(descriptor, size) of the regular file REL, read-only."""
        parent, name = self._parent(rel)
        try:
            st = self._lstat(parent, name, rel)
            if not stat.S_ISREG(st.st_mode):
                raise Refused(self._name(rel), _wrong_kind(st.st_mode, "file"))
            fd = self._at(parent, name, rel, os.open, _FILE_FLAGS)
        finally:
            os.close(parent)
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):  # replaced between the two looks
            os.close(fd)
            raise Refused(self._name(rel), _wrong_kind(st.st_mode, "file"))
        return fd, st.st_size

    # -- Questions ---------------------------------------------------------------

    def kind(self, rel):
        """ "file", "directory", "symbolic link", ... of REL, or None when it (or a
        directory on the way) is absent. Refused when a directory on the way cannot
        be entered."""
        if not rel:
            return "directory" if self._fd is not None or os.path.isdir(self.top) else None
        try:
            return kind_of(self.stat(rel).st_mode)
        except Missing:
            return None

    def exists(self, rel):
        """Whether anything is at REL (a link included); False where a directory on
        the way is missing or unusable."""
        try:
            return self.kind(rel) is not None
        except Refused:
            return False

    def stat(self, rel):
        """lstat of REL."""
        parent, name = self._parent(rel)
        try:
            return self._lstat(parent, name, rel)
        finally:
            os.close(parent)

    def listdir(self, rel=""):
        """The names in directory REL, sorted; Refused unless it is a real directory."""
        try:
            if rel:
                parent, name = self._parent(rel)
                fd = self._enter(parent, name, rel)
            else:
                fd = self._open_top()
        except FileNotFoundError:
            raise Missing(self._name(rel) or ".") from None
        except OSError as e:
            raise Refused(self._name(rel) or ".", _reason(e)) from None
        try:
            return sorted(os.listdir(fd))
        except OSError as e:
            raise Refused(self._name(rel) or ".", _reason(e)) from None
        finally:
            os.close(fd)

    def directories(self, rel=""):
        """The names of the real directories in REL, sorted (nothing when REL is absent)."""
        try:
            names = self.listdir(rel)
        except Missing:
            return []
        return [n for n in names if self.kind(join(rel, n)) == "directory"]

    # -- Reading -----------------------------------------------------------------

    def read(self, rel, limit, what="file"):
        """The bytes of the regular file REL, at most LIMIT of them: a larger file is
        refused from its size, before anything is read."""
        fd, size = self._open_file(rel)
        try:
            if size > limit:
                raise Refused(
                    self._name(rel), "is %d bytes, more than a %s may hold (%d)" % (size, what, limit)
                )
            data = _read_exactly(fd, size + 1)
        except OSError as e:
            raise Refused(self._name(rel), _reason(e)) from None
        finally:
            os.close(fd)
        if len(data) > limit:
            raise Refused(self._name(rel), "grew beyond %d bytes while read" % limit)
        return data

    def text(self, rel, limit, what="file"):
        data = self.read(rel, limit, what)
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise Refused(self._name(rel), "not UTF-8 text (byte %d)" % e.start) from None

    def json(self, rel, limit, what="file", **options):
        return parse_json(self.text(rel, limit, what), self._name(rel), **options)

    def digest(self, rel, size, tail=None, skip=0):
        """(SHA-256 of the regular file REL, its first SKIP bytes). The file must be
        SIZE bytes, judged before reading, so a giant or a short file costs nothing.
        TAIL, a hash object, is fed the bytes after the first SKIP, in the same pass."""
        fd, actual = self._open_file(rel)
        try:
            if actual != size:
                raise Refused(self._name(rel), "is %d bytes, announced %d" % (actual, size))
            h = hashlib.sha256()
            head = b""
            at = 0
            while at < size:
                block = os.read(fd, min(BLOCK, size - at))
                if not block:
                    raise Refused(self._name(rel), "ended at byte %d of %d while read" % (at, size))
                h.update(block)
                if at < skip:
                    head += block[: skip - at]
                if tail is not None and at + len(block) > skip:
                    tail.update(memoryview(block)[max(0, skip - at) :])
                at += len(block)
            if os.read(fd, 1):
                raise Refused(self._name(rel), "grew beyond the announced %d bytes while read" % size)
        except OSError as e:
            raise Refused(self._name(rel), _reason(e)) from None
        finally:
            os.close(fd)
        return h.hexdigest(), head

    def read_into(self, rel, size, parts):
        """Reads the regular file REL, which must be SIZE bytes (judged before reading),
        into the writable buffers PARTS, in order; together they hold SIZE bytes."""
        fd, actual = self._open_file(rel)
        try:
            if actual != size:
                raise Refused(self._name(rel), "is %d bytes, announced %d" % (actual, size))
            at = 0
            for part in parts:
                view = memoryview(part).cast("B")
                got = 0
                while got < len(view):
                    n = os.readv(fd, [view[got:]])
                    if n == 0:
                        raise Refused(self._name(rel), "ended at byte %d of %d while read" % (at + got, size))
                    got += n
                at += got
            if os.read(fd, 1):
                raise Refused(self._name(rel), "grew beyond the announced %d bytes while read" % size)
        except OSError as e:
            raise Refused(self._name(rel), _reason(e)) from None
        finally:
            os.close(fd)

    # -- The whole tree ------------------------------------------------------------

    def disk_bytes(self, rel):
        """The bytes of the regular files below directory REL (links not followed)."""
        total = 0
        stack = [rel]
        while stack:
            here = stack.pop()
            for name in self.listdir(here):
                child = join(here, name)
                st = self.stat(child)
                if stat.S_ISDIR(st.st_mode):
                    stack.append(child)
                elif stat.S_ISREG(st.st_mode):
                    total += st.st_size
        return total

    def oddities(self, skip=()):
        """Problem lines for every entry below the top that is neither a regular file
        nor a directory (a link, a FIFO, a device), without entering any of them.
        Top-level names in SKIP are not looked into."""
        found = []
        stack = [""]
        while stack:
            rel = stack.pop()
            try:
                names = self.listdir(rel)
            except Refused as e:
                found.append(str(e))
                continue
            for name in names:
                child = join(rel, name)
                if not rel and name in skip:
                    continue
                try:
                    kind = self.kind(child)
                except Refused as e:
                    found.append(str(e))
                    continue
                if kind == "directory":
                    stack.append(child)
                elif kind == "symbolic link":
                    found.append("%s: %s" % (self._name(child), LINK))
                elif kind != "file":
                    found.append(
                        "%s: a %s, where only files and directories belong" % (self._name(child), kind)
                    )
        return sorted(found)


def _lstat_at(name, dir_fd):
    return os.stat(name, dir_fd=dir_fd, follow_symlinks=False)


LINK = "a symbolic link; nothing in an output directory is read through one"


def _wrong_kind(mode, wanted):
    return LINK if stat.S_ISLNK(mode) else "is a %s, not a %s" % (kind_of(mode), wanted)


def _read_exactly(fd, limit):
    parts, got = [], 0
    while got < limit:
        block = os.read(fd, min(BLOCK, limit - got))
        if not block:
            break
        parts.append(block)
        got += len(block)
    return b"".join(parts)


def _reason(e):
    if isinstance(e, Refused):
        return e.reason
    if e.errno == errno.ELOOP:
        return LINK
    if e.errno == errno.ENOENT:
        return "missing"
    return e.strerror or str(e)


_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]|[\udc80-\udcff]")


def printable(text):
    """TEXT with every control character (and every byte that was not UTF-8 in a
    file name) written as an escape, so nothing from a file can drive a terminal."""

    def escape(m):
        c = m.group()
        code = ord(c)
        return "\\x%02x" % (code - 0xDC00 if code >= 0xDC80 else code)

    return _CONTROL.sub(escape, text)
