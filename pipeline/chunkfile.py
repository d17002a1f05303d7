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
import struct

MAGIC = b"RQ47H6CHUNK2\0\0\0\0"
HEADER_BYTES = 92
RECORD_BYTES = 21
MAX_CHUNK_FRAMES = 50000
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
    """Sizes of the runs of equal values, largest first, read as decimal digits."""
    counts = sorted(collections.Counter(patterns).values(), reverse=True)
    return int("".join(str(c) for c in counts))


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


def decode_frames(header, data):
    """Every record of the chunk body DATA (the bytes after the header), checked in
    file order as the programs' reader checks them."""
    frames = []
    previous = None
    for k, at in enumerate(range(0, len(data), RECORD_BYTES)):
        record = data[at : at + RECORD_BYTES]
        _require(len(record) == RECORD_BYTES, "truncated input")
        frame_id, ordinal = struct.unpack_from("<II", record, 0)
        patterns = struct.unpack_from("<6H", record, 8)
        for p in patterns:
            _require(p <= 0x7FFF, "side pattern exceeds fifteen bits")
        _require(frame_id == header.first + k, "nonsequential global frame ID")
        _require(previous is None or previous < ordinal, "original type ordinals are not strictly increasing")
        _require(record[20] <= 12, "invalid static face lower bound")
        _require(
            multiplicity_profile(patterns) == header.profile,
            "row multiplicities differ from the declared profile",
        )
        previous = ordinal
        frames.append(Frame(frame_id, ordinal, patterns, record[20]))
    return frames


def read_chunk(path):
    """(header, [frames]) of the chunk at PATH; raises ChunkError when it is damaged."""
    try:
        with open(path, "rb") as f:
            data = f.read(HEADER_BYTES + RECORD_BYTES * MAX_CHUNK_FRAMES + 1)
    except OSError:
        raise ChunkError("RQ47H6CHUNK2: cannot open " + os.fsdecode(path)) from None
    header = decode_header(data[:HEADER_BYTES])
    # The length is judged before any record, so a file with bytes added or missing
    # fails here whatever its records hold.
    _require(
        len(data) == HEADER_BYTES + RECORD_BYTES * (header.end - header.first),
        "file length does not equal the declared frame interval",
    )
    return header, decode_frames(header, data[HEADER_BYTES:])
