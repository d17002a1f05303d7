"""The lines spindle and assayer write, checked field by field: exact key order,
exact types, and values that agree with the plan and with the files on disk."""

import json
import re

from .manifest import HASHED_SOURCES

CHUNK_KEYS = (
    "type",
    "profile",
    "family",
    "first",
    "end",
    "frames",
    "chunk",
    "chunk_sha256",
    "chunk_bytes",
    "first_original_type_ordinal",
    "last_original_type_ordinal",
)
SUMMARY_KEYS = (
    "type",
    "status",
    "profile",
    "family",
    "first",
    "end",
    "frames",
    "all_profiles_frames",
    "chunks",
    "generator_budget_stopped",
    "metadata_sha256",
    "generator_source_sha256",
    "emitter_source_sha256",
    "frame_source_sha256",
    "binary_sha256",
    "cpu_seconds",
    "seconds",
)
RECEIPT_KEYS = (
    "schema",
    "status",
    "profile",
    "family",
    "first",
    "end",
    "frames",
    "chunk_sha256",
    "all_frames_canonical",
    "strict_order_tags",
    "duplicate_frames",
    "exact_duplicate_freedom_within_chunk",
    "first_order_tag",
    "last_order_tag",
    "first_original_type_ordinal",
    "last_original_type_ordinal",
    "inner_permutations_examined",
    "coordinate_derived_actions",
    "checked_orbit_images",
    "checked_cycle_orbit_images",
    "canonical_inner_word",
    "source_manifest_sha256",
    "coordinates_file",
    "coordinates_sha256",
    "auditor_source_sha256",
    "canonicality_base_source_sha256",
    "frame_source_sha256",
    "binary_sha256",
    "seconds",
)
SIFTER_KEYS = (
    "schema",
    "status",
    "samples",
    "gp_relations_checked",
    "edges_checked",
    "canonical_record_sha256",
)
HEADER_BYTES = 92
RECORD_BYTES = 21
# spindle takes CHUNK_FRAMES from 1 to this, and writes chunks of this many frames
# when it is not given; the pipeline's default is the same.
MAX_CHUNK_FRAMES = 50000
DIGEST = re.compile(r"[0-9a-f]{64}\Z")
DECIMAL = re.compile(r"(0|[1-9][0-9]*)\Z")


class ProtocolError(RuntimeError):
    pass


def _pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ProtocolError("duplicate key in JSON object")
    return dict(pairs)


def parse_object(text, keys, what):
    """Parses one JSON object whose keys are exactly KEYS in that order."""
    try:
        value = json.loads(text, object_pairs_hook=_pairs)
    except ProtocolError:
        raise ProtocolError("%s has a duplicate key" % what) from None
    except ValueError:
        raise ProtocolError("%s is not JSON: %r" % (what, text[:200])) from None
    if not isinstance(value, dict):
        raise ProtocolError("%s is not a JSON object" % what)
    if tuple(value) != keys:
        raise ProtocolError("%s has keys %s, expected %s" % (what, list(value), list(keys)))
    return value


def is_count(x):
    # JSON gives exact ints; type() rather than isinstance() keeps bool out.
    return type(x) is int and x >= 0


def is_digest(x):
    return isinstance(x, str) and DIGEST.match(x) is not None


def is_seconds(x):
    return isinstance(x, (int, float)) and not isinstance(x, bool) and x >= 0


def require(cond, message):
    if not cond:
        raise ProtocolError(message)


def chunk_name(family, first):
    return "family%02d_%012d.chunk" % (family, first)


def order_tag(tag, what):
    if type(tag) is list and len(tag) == 2:
        a, b = tag
        if type(a) is str and type(b) is str and DECIMAL.match(a) and DECIMAL.match(b):
            return (int(a), int(b))
    raise ProtocolError("%s is not a pair of decimal strings" % what)


def acknowledgment(digest):
    """The controller's answer to a chunk line whose chunk it found with DIGEST."""
    return b"CONTINUE " + digest.encode() + b"\n"


def check_chunk_line(line, run, expected_first, chunk_frames, path_text):
    """Checks a chunk line against the plan, the expected next interval and the path
    the chunk must have."""
    c = parse_object(line, CHUNK_KEYS, "chunk line")
    check_chunk_fields(c, run, expected_first, chunk_frames)
    require(c["chunk"] == path_text, "chunk line names %r, expected %r" % (c["chunk"], path_text))
    return c


def check_chunk_fields(c, run, expected_first, chunk_frames):
    """The fields of a parsed chunk line, all but its path: a chunk line as spindle
    printed it and as a run's record keeps it are judged alike."""
    require(tuple(c) == CHUNK_KEYS, "chunk line has keys %s, expected %s" % (list(c), list(CHUNK_KEYS)))
    require(c["type"] == "chunk", "chunk line has type %r" % c["type"])
    for k in CHUNK_KEYS[1:]:
        if k not in ("type", "chunk", "chunk_sha256"):
            require(is_count(c[k]), "chunk line: %s is not an unsigned integer" % k)
    require(
        str(c["profile"]) == run["profile"] and c["family"] == run["family"],
        "chunk line names profile %s family %s" % (c["profile"], c["family"]),
    )
    stop = run["family_first"] + run["family_frames"]
    want_end = min(expected_first + chunk_frames, stop)
    require(
        c["first"] == expected_first,
        "chunk line starts at frame %d, expected %d" % (c["first"], expected_first),
    )
    require(expected_first < stop, "chunk line beyond the planned %d frames" % run["family_frames"])
    require(c["end"] == want_end, "chunk line ends at %d, expected %d" % (c["end"], want_end))
    require(c["frames"] == c["end"] - c["first"], "chunk line frame count disagrees with its interval")
    require(isinstance(c["chunk"], str), "chunk line path is not a string")
    require(is_digest(c["chunk_sha256"]), "chunk line digest is not 64 lowercase hex digits")
    require(
        c["chunk_bytes"] == HEADER_BYTES + RECORD_BYTES * c["frames"],
        "chunk line size %d does not fit %d frames" % (c["chunk_bytes"], c["frames"]),
    )
    require(
        c["first_original_type_ordinal"] <= c["last_original_type_ordinal"] < run["all_type_frames"],
        "chunk line ordinals out of range",
    )
    return c


def check_header(data, run, first, end):
    """The chunk header must carry the plan numbers the run was started with."""
    require(len(data) >= HEADER_BYTES, "chunk shorter than its header")
    require(data[:16] == b"RQ47H6CHUNK2\0\0\0\0", "chunk has the wrong magic")
    le = lambda a, b: int.from_bytes(data[a:b], "little")
    fields = {
        "profile": (le(16, 20), int(run["profile"])),
        "family": (le(20, 24), run["family"]),
        "first": (le(24, 32), first),
        "end": (le(32, 40), end),
        "profile_frames": (le(40, 48), run["profile_frames"]),
        "family_first": (le(48, 56), run["family_first"]),
        "family_frames": (le(56, 64), run["family_frames"]),
        "family_keys": (le(64, 72), run["family_keys"]),
    }
    for name, (got, want) in fields.items():
        require(got == want, "chunk header %s is %d, planned %d" % (name, got, want))


def check_provenance(value, program, manifest, what):
    """The digests of PROGRAM's sources and executable that VALUE (its summary line or
    receipt) reports must be the source manifest's."""
    for k, _ in HASHED_SOURCES[program]:
        require(
            is_digest(value[k]) and value[k] == manifest.source(k),
            "%s %s differs from the source manifest" % (what, k),
        )
    require(
        value["binary_sha256"] == manifest.programs.get(program),
        "%s binary digest differs from the %s in the manifest" % (what, program),
    )


def check_summary(line, run, chunks, metadata_digest, manifest):
    return check_summary_fields(
        parse_object(line, SUMMARY_KEYS, "summary line"), run, chunks, metadata_digest, manifest
    )


def check_summary_fields(s, run, chunks, metadata_digest, manifest):
    """A parsed summary line against the plan, the chunks announced, the planned
    metadata and the source manifest."""
    require(tuple(s) == SUMMARY_KEYS, "summary line has keys %s, expected %s" % (list(s), list(SUMMARY_KEYS)))
    require(
        s["type"] == "family_end" and s["status"] == "FRAME_GENERATION_COMPLETE",
        "summary line does not report a complete generation",
    )
    require(
        str(s["profile"]) == run["profile"] and s["family"] == run["family"], "summary line names another run"
    )
    expect = {
        "first": run["family_first"],
        "end": run["family_first"] + run["family_frames"],
        "frames": run["family_frames"],
        "all_profiles_frames": run["all_type_frames"],
        "chunks": chunks,
    }
    for k, v in expect.items():
        require(is_count(s[k]) and s[k] == v, "summary %s is %r, expected %d" % (k, s[k], v))
    require(s["generator_budget_stopped"] is False, "summary reports a budget stop")
    require(
        s["metadata_sha256"] == metadata_digest,
        "summary metadata digest differs from the planned hexagon/metadata.txt",
    )
    check_provenance(s, "spindle", manifest, "summary")
    require(is_seconds(s["cpu_seconds"]) and is_seconds(s["seconds"]), "summary times are not numbers")
    return s


def check_receipt(text, chunk, manifest):
    """Checks an assayer receipt against the chunk it audits and the manifest."""
    require(text.endswith("\n") and text.count("\n") == 1, "receipt is not one line")
    r = parse_object(text, RECEIPT_KEYS, "receipt")
    require(r["schema"] == "rq47-hex-shard-canonicality-v2", "receipt has another schema")
    require(r["status"] == "PASS", "receipt status is not PASS")
    for k in (
        "profile",
        "family",
        "first",
        "end",
        "frames",
        "first_original_type_ordinal",
        "last_original_type_ordinal",
        "coordinate_derived_actions",
        "checked_orbit_images",
        "checked_cycle_orbit_images",
        "canonical_inner_word",
    ):
        require(is_count(r[k]), "receipt %s is not an unsigned integer" % k)
    for k in (
        "profile",
        "family",
        "first",
        "end",
        "frames",
        "first_original_type_ordinal",
        "last_original_type_ordinal",
    ):
        require(r[k] == chunk[k], "receipt %s is %d, the chunk's is %d" % (k, r[k], chunk[k]))
    require(r["chunk_sha256"] == chunk["chunk_sha256"], "receipt audits a chunk with another digest")
    require(
        r["all_frames_canonical"] is True
        and r["strict_order_tags"] is True
        and r["duplicate_frames"] == 0
        and r["exact_duplicate_freedom_within_chunk"] is True,
        "receipt does not state canonical, strictly ordered, duplicate-free frames",
    )
    first_tag = order_tag(r["first_order_tag"], "first_order_tag")
    last_tag = order_tag(r["last_order_tag"], "last_order_tag")
    require(
        first_tag <= last_tag and (first_tag < last_tag or r["frames"] == 1),
        "receipt order tags do not increase",
    )
    require(r["inner_permutations_examined"] == 720, "receipt did not examine 720 permutations")
    require(r["coordinate_derived_actions"] >= 1, "receipt derived no actions")
    require(
        r["checked_orbit_images"] == 6 * r["coordinate_derived_actions"] * r["frames"],
        "receipt orbit image count disagrees with its frames and actions",
    )
    require(r["source_manifest_sha256"] == manifest.digest, "receipt names another source manifest")
    require(r["coordinates_file"] == "hexagon/coordinates.txt", "receipt read another coordinate file")
    require(
        r["coordinates_sha256"] == manifest.files.get("hexagon/coordinates.txt"),
        "receipt coordinate digest differs from the manifest",
    )
    check_provenance(r, "assayer", manifest, "receipt")
    require(is_seconds(r["seconds"]), "receipt seconds is not a number")
    return r


def check_sifter_receipt(text, rows):
    s = parse_object(text, SIFTER_KEYS, "sample-check receipt")
    require(s["schema"] == "rq47-h5-independent-sample-check-v1", "sample receipt has another schema")
    require(s["status"] == "PASS_LITERAL_GP_AND_ALL_EDGES", "sample receipt status is not a pass")
    n = s["samples"]
    require(is_count(n) and n == rows, "sample receipt counts %r rows, the file has %d" % (n, rows))
    require(
        s["gp_relations_checked"] == 3960 * n and s["edges_checked"] == 264 * n,
        "sample receipt totals disagree with its row count",
    )
    require(is_digest(s["canonical_record_sha256"]), "sample receipt digest is malformed")
    return s
