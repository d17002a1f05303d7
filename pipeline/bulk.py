"""The frames of a run as one numpy structured array whose dtype is the chunk record
itself: packed, 21 bytes an item, little-endian, so array.tobytes() is exactly the
run's record bytes and its SHA-256 the run's frames_sha256. numpy is optional: the
rest of the pipeline never imports this module.

The chunk reader's per-record rules are judged here a chunk at a time, vectorised,
while the chunk is still in the processor's cache. Where a rule fails, the chunk is
handed to the reader itself (pipeline.chunkfile), so the message is the reader's own,
for the first record and rule that fails, exactly as assayer would report it."""

import numpy as np

from . import chunkfile

DTYPE = np.dtype(
    [("frame_id", "<u4"), ("type_ordinal", "<u4"), ("patterns", "<u2", (6,)), ("face_lower_bound", "u1")]
)
assert DTYPE.itemsize == chunkfile.RECORD_BYTES

_PAIRS = [(i, j) for i in range(6) for j in range(i + 1, 6)]
# A frame's profile is the multiset of its block sizes m. The number of equal pairs
# among its six patterns, E = sum of m(m-1)/2, is cheap and tells the profiles apart
# but for two pairs (3111 and 222, 411 and 33); the sum of the cubes of the block
# sizes (= the sum over the six positions of the square of that position's
# multiplicity) tells all eleven partitions of six apart.
_EQUAL_PAIRS = {p: sum(int(d) * (int(d) - 1) // 2 for d in str(p)) for p in chunkfile.PROFILES}
_CUBES = {p: sum(int(d) ** 3 for d in str(p)) for p in chunkfile.PROFILES}
_AMBIGUOUS = {p for p, e in _EQUAL_PAIRS.items() if list(_EQUAL_PAIRS.values()).count(e) > 1}
assert len(set(_CUBES.values())) == len(_CUBES)


def empty(frames):
    return np.empty(frames, DTYPE)


def raw_bytes(array):
    """The array's buffer as writable bytes."""
    return memoryview(array).cast("B")


def records_keep_rules(header, body):
    """Whether every record of BODY (numpy uint8: the chunk's bytes after the header)
    keeps the reader's per-record rules for HEADER, judged vectorised."""
    n = len(body) // chunkfile.RECORD_BYTES
    if n == 0:
        return True
    records = np.ndarray((n,), DTYPE, buffer=body)
    # The six pattern columns, gathered into contiguous rows in one pass.
    patterns = np.empty((6, n), np.uint16)
    np.copyto(patterns, np.ndarray((6, n), "<u2", buffer=body, offset=8, strides=(2, chunkfile.RECORD_BYTES)))
    ids = records["frame_id"]
    ordinals = records["type_ordinal"]
    equal_pairs = np.zeros(n, np.uint8)
    for a, b in _PAIRS:
        equal_pairs += patterns[a] == patterns[b]
    if not (
        int(patterns.max()) <= 0x7FFF
        and int(ids[0]) == header.first
        and bool((np.diff(ids) == 1).all())
        and bool((ordinals[1:] > ordinals[:-1]).all())
        and int(records["face_lower_bound"].max()) <= 12
        and bool((equal_pairs == _EQUAL_PAIRS[header.profile]).all())
    ):
        return False
    if header.profile not in _AMBIGUOUS:
        return True
    multiplicity = [np.ones(n, np.uint16) for _ in range(6)]
    for a, b in _PAIRS:
        same = patterns[a] == patterns[b]
        multiplicity[a] += same
        multiplicity[b] += same
    return bool((sum(m * m for m in multiplicity) == _CUBES[header.profile]).all())


def records_problem(header, body):
    """None when every record of BODY keeps the reader's rules for HEADER; else the
    reader's message for the first record and rule that fails."""
    if records_keep_rules(header, body):
        return None
    try:
        chunkfile.decode_frames(header, bytes(body))
    except chunkfile.ChunkError as e:
        return str(e)
    return None  # the reader's verdict is the one that counts
