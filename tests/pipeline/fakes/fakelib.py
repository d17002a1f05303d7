"""Shared by the fake programs: the fake metadata (a JSON table of frame counts),
the real chunk layout, and the digests the real programs report."""

import hashlib
import json
import os

PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def hashed_sources(program):
    """[(key, path)] of the sources PROGRAM digests, as the test fixture wrote them."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hashed_sources.json")) as f:
        return [tuple(entry) for entry in json.load(f)[program]]


def counts(family):
    """Frames of each profile of FAMILY, from hexagon/metadata.txt."""
    with open("hexagon/metadata.txt") as f:
        table = json.load(f)["counts"].get(str(family), {})
    return {p: int(table.get(p, 0)) for p in PROFILES}


def mode(name, family, profile):
    """A fault the test asked for, e.g. FAKE_SPINDLE=die_after=1 (optionally only for
    FAKE_ONLY=family,profile)."""
    only = os.environ.get("FAKE_ONLY")
    if only and only != "%d,%s" % (family, profile):
        return {}
    faults = {}
    for item in os.environ.get(name, "").split(";"):
        if item:
            k, _, v = item.partition("=")
            faults[k] = v
    return faults


def packed_patterns(value):
    return [(value >> (15 * (5 - i))) & 0x7FFF for i in range(6)]


def header(profile, family, first, end, pf, ff, fr, fk):
    h = b"RQ47H6CHUNK2\0\0\0\0"
    h += profile.to_bytes(4, "little") + family.to_bytes(4, "little")
    for v in (first, end, pf, ff, fr, fk):
        h += v.to_bytes(8, "little")
    return h + b"\x01" * 20
