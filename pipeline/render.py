"""Frames as the text and JSON lines of `./run show` (docs/formats.md), from a chunk's
records. With numpy, text lines are laid out a block at a time: within a stretch of
frames whose three numbers have the same digit counts (the frame IDs and ordinals
grow, so a chunk has few such stretches) every line has the same width, and the
stretch is one byte matrix. JSON lines, and everything without numpy, are formatted a
line at a time. Both ways give the same bytes."""

import json
import struct

RECORD = struct.Struct("<II6HB")
_BINARY = [format(p, "015b").encode() for p in range(1 << 15)]
_TEXT = b"%d %d %s %s %s %s %s %s %d\n"
_JSON = (
    b'{"type":"frame","frame_id":%d,"type_ordinal":%d,"patterns":[%d,%d,%d,%d,%d,%d],"face_lower_bound":%d}\n'
)


def header_line(header):
    """The JSON line that starts a chunk's frames."""
    value = {
        "type": "header",
        "profile": header.profile,
        "family": header.family,
        "first": header.first,
        "end": header.end,
        "profile_frames": header.profile_frames,
        "family_first": header.family_first,
        "family_frames": header.family_frames,
        "family_keys": header.family_keys,
        "inner_signs": list(header.inner_signs),
    }
    return (json.dumps(value, separators=(",", ":")) + "\n").encode()


def lines(body, as_json, np=None):
    """The frame lines of the records BODY (bytes, whole records, already judged by
    the reader's rules), as bytes; NP is the numpy module or None."""
    if as_json:
        return b"".join([_JSON % r for r in RECORD.iter_unpack(body)])
    if np is not None and len(body) >= 64 * RECORD.size:
        return _text_numpy(np, body)
    b = _BINARY
    return b"".join(
        [
            _TEXT % (i, o, b[p0], b[p1], b[p2], b[p3], b[p4], b[p5], f)
            for i, o, p0, p1, p2, p3, p4, p5, f in RECORD.iter_unpack(body)
        ]
    )


_TABLES = {}


def _tables(np):
    """The 15-character binary text of every side pattern and the 5-digit decimal
    text of every number below 100000, as byte rows."""
    if not _TABLES:
        bits = (np.arange(1 << 15, dtype=np.uint16)[:, None] >> np.arange(14, -1, -1, dtype=np.uint16)) & 1
        _TABLES["binary"] = (bits + ord("0")).astype(np.uint8)
        values = np.arange(100000, dtype=np.uint32)[:, None]
        tens = np.array([10000, 1000, 100, 10, 1], np.uint32)
        _TABLES["decimal"] = ((values // tens) % 10 + ord("0")).astype(np.uint8)
    return _TABLES["binary"], _TABLES["decimal"]


def _digits(np, values):
    """The number of decimal digits of each value (below 2^32)."""
    count = np.ones(len(values), np.uint8)
    for k in range(1, 10):
        count += values >= 10**k
    return count


def _text_numpy(np, body):
    n = len(body) // RECORD.size
    column = lambda offset, kind: np.ndarray((n,), kind, buffer=body, offset=offset, strides=(RECORD.size,))
    ids, ordinals = column(0, "<u4").astype(np.uint32), column(4, "<u4").astype(np.uint32)
    bounds = column(20, "u1").astype(np.uint32)
    patterns = [column(8 + 2 * k, "<u2") for k in range(6)]
    widths = (_digits(np, ids), _digits(np, ordinals), _digits(np, bounds))
    # Stretches of frames whose three numbers keep their digit counts.
    change = (
        np.flatnonzero((np.diff(widths[0]) != 0) | (np.diff(widths[1]) != 0) | (np.diff(widths[2]) != 0)) + 1
    )
    starts = [0, *change.tolist(), n]
    if len(starts) > 64:  # many short stretches: a line at a time is as quick
        return lines(body, False)
    binary, decimal = _tables(np)
    out = []
    for lo, hi in zip(starts, starts[1:]):
        w = [int(x[lo]) for x in widths]
        m = hi - lo
        text = np.empty((m, w[0] + w[1] + w[2] + 6 * 16 + 3), np.uint8)
        at = 0
        for values, digits in ((ids, w[0]), (ordinals, w[1])):
            _decimal(np, decimal, values[lo:hi], digits, text[:, at : at + digits])
            text[:, at + digits] = ord(" ")
            at += digits + 1
        for p in patterns:
            text[:, at : at + 15] = binary[p[lo:hi]]
            text[:, at + 15] = ord(" ")
            at += 16
        _decimal(np, decimal, bounds[lo:hi], w[2], text[:, at : at + w[2]])
        text[:, at + w[2]] = ord("\n")
        out.append(text.tobytes())
    return b"".join(out)


def _decimal(np, decimal, values, digits, into):
    """Writes the DIGITS-digit decimal text of VALUES into the byte columns INTO."""
    if digits <= 5:
        into[:] = decimal[values][:, 5 - digits :]
        return
    high = values // 100000
    into[:, : digits - 5] = decimal[high][:, 10 - digits :]
    into[:, digits - 5 :] = decimal[values - high * 100000]
