"""`show CHUNK...`: the frames of chunks as text or JSON lines, read by
pipeline/chunkfile.py with every rule of the programs' reader. A chunk is judged
whole before any of its frames is printed, so a damaged one prints nothing but the
reader's message."""

import json
import sys

from .chunkfile import ChunkError, read_chunk


def _text(header, frames):
    for fr in frames:
        yield "%d %d %s %d\n" % (
            fr.frame_id,
            fr.type_ordinal,
            " ".join(format(p, "015b") for p in fr.patterns),
            fr.face_lower_bound,
        )


def _json(header, frames):
    line = lambda value: json.dumps(value, separators=(",", ":")) + "\n"
    yield line(
        {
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
    )
    for fr in frames:
        yield line(
            {
                "type": "frame",
                "frame_id": fr.frame_id,
                "type_ordinal": fr.type_ordinal,
                "patterns": list(fr.patterns),
                "face_lower_bound": fr.face_lower_bound,
            }
        )


def show(paths, as_json=False, stdout=None, stderr=None):
    """Prints every chunk of PATHS in turn; returns 1 if any was refused, else 0."""
    stdout = stdout or sys.stdout
    stderr = stderr or sys.stderr
    status = 0
    for path in paths:
        try:
            header, frames = read_chunk(path)
        except ChunkError as e:
            stdout.flush()
            print("%s: %s" % (path, e), file=stderr)
            status = 1
            continue
        stdout.writelines((_json if as_json else _text)(header, frames))
    stdout.flush()
    return status
