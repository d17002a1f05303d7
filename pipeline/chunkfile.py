"""Reads spindle's chunk files (standard library only), with every rule of the
programs' own reader: a chunk that this module returns frames from is one that
assayer would open and read to its end. docs/formats.md describes the bytes.

    from pipeline.chunkfile import read_chunk

    header, frames = read_chunk("out/runs/F07_P411/attempt-1/chunks/family07_000000000000.chunk")
    print(header.profile, header.family, header.first, header.end)
    for frame in frames:
        print(frame.frame_id, frame.type_ordinal, frame.patterns, frame.packed)

A damaged chunk raises ChunkError with the reader's message, for example
"RQ47H6CHUNK2: wrong magic"."""

import collections
import os
import stat
import struct

MAGIC = b"RQ47H6CHUNK2\0\0\0\0"
HEADER_BYTES = 92
RECORD_BYTES = 21
MAX_CHUNK_FRAMES = 50000
MAX_CHUNK_BYTES = HEADER_BYTES + RECORD_BYTES * MAX_CHUNK_FRAMES
PROFILES = (33, 42, 51, 222, 321, 411, 2211, 3111, 21111, 111111)
INNER_TRIPLES = 20

Header = collections.namedtuple(
    "Header",
    "profile family first end profile_frames family_first family_frames family_keys inner_signs",
)


class Frame(collections.namedtuple("Frame", "frame_id type_ordinal patterns face_lower_bound")):
    """One record: six 15-bit side patterns p0..p5 of consecutive outer points."""

    __slots__ = ()

    @property
    def packed(self):
        """p0·2^75 + p1·2^60 + … + p5: integer order is the order of the pattern sequences."""
        value = 0
        for p in self.patterns:
            value = (value << 15) | p
        return value


class ChunkError(ValueError):
    pass


def _require(condition, message):
    if not condition:
        raise ChunkError("RQ47H6CHUNK2: " + message)


def multiplicity_profile(patterns):
    """How often each distinct value occurs, the counts largest first, read as
    decimal digits (1,2,1,2,1,2 gives 33: the counts, not the runs)."""
    distinct = len(set(patterns))
    if distinct >= 5:  # 297 of the 313 million frames: the count alone decides
        return 111111 if distinct == 6 else 21111
    return _BY_COUNTS[tuple(sorted(map(patterns.count, patterns)))]


# Each profile by the sorted multiplicities of the six positions (321: 1,2,2,3,3,3).
_BY_COUNTS = {
    tuple(sorted(int(d) for d in str(p) for _ in range(int(d)))): p
    for p in (6, 51, 42, 33, 411, 321, 222, 3111, 2211, 21111, 111111)
}


def validate_header(h):
    _require(h.profile in PROFILES, "invalid multiplicity profile")
    _require(h.family <= 15, "invalid inner family")
    _require(1 <= h.profile_frames <= 2**32, "profile frame IDs do not fit the canonical record")
    _require(
        h.family_first < h.profile_frames
        and h.family_frames != 0
        and h.profile_frames - h.family_first >= h.family_frames,
        "family interval outside the profile",
    )
    _require(
        h.family_first <= h.first < h.end <= h.family_first + h.family_frames
        and h.end - h.first <= MAX_CHUNK_FRAMES,
        "invalid or oversized chunk interval",
    )
    _require(all(s in (1, -1) for s in h.inner_signs), "invalid inner sign")


def decode_header(data):
    """The validated header of a chunk's first 92 bytes (or fewer: "truncated input")."""
    _require(len(data) >= HEADER_BYTES, "truncated input")
    _require(data[:16] == MAGIC, "wrong magic")
    profile, family, first, end, pf, ff, fr, fk = struct.unpack_from("<IIQQQQQQ", data, 16)
    signs = []
    for byte in data[72:HEADER_BYTES]:
        _require(byte in (0x01, 0xFF), "invalid inner sign byte")
        signs.append(1 if byte == 0x01 else -1)
    header = Header(profile, family, first, end, pf, ff, fr, fk, tuple(signs))
    validate_header(header)
    return header


_RECORD = struct.Struct("<II6HB")


def decode_frames(header, data):
    """Every record of the chunk body DATA (the bytes after the header), checked in
    file order as the programs' reader checks them."""
    frames = []
    previous = None
    whole = len(data) - len(data) % RECORD_BYTES
    frame_id = header.first
    for fid, ordinal, a, b, c, d, e, f, bound in _RECORD.iter_unpack(memoryview(data)[:whole]):
        patterns = (a, b, c, d, e, f)
        _require(max(patterns) <= 0x7FFF, "side pattern exceeds fifteen bits")
        _require(fid == frame_id, "nonsequential global frame ID")
        _require(previous is None or previous < ordinal, "original type ordinals are not strictly increasing")
        _require(bound <= 12, "invalid static face lower bound")
        _require(
            multiplicity_profile(patterns) == header.profile,
            "row multiplicities differ from the declared profile",
        )
        previous = ordinal
        frame_id += 1
        frames.append(Frame(fid, ordinal, patterns, bound))
    _require(whole == len(data), "truncated input")
    return frames


def split_chunk(data):
    """(validated header, record bytes) of the whole chunk file DATA. The length is
    judged before any record, so a file with bytes added or missing fails here
    whatever its records hold."""
    header = decode_header(data[:HEADER_BYTES])
    _require(
        len(data) == HEADER_BYTES + RECORD_BYTES * (header.end - header.first),
        "file length does not equal the declared frame interval",
    )
    return header, data[HEADER_BYTES:]


def read_chunk(path):
    """(header, [frames]) of the chunk at PATH; raises ChunkError when it is damaged.
    Only a regular file is read (a FIFO is refused, not waited on)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        with os.fdopen(fd, "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise OSError("not a regular file")
            data = f.read(MAX_CHUNK_BYTES + 1)
    except OSError:
        raise ChunkError("RQ47H6CHUNK2: cannot open " + os.fsdecode(path)) from None
    header, body = split_chunk(data)
    return header, decode_frames(header, body)
