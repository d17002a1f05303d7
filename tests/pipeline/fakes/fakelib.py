"""Shared by the fake programs: the fake metadata (a JSON table of frame counts),
the test kit's chunk writer, and the digests the real programs report."""

import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
# Written by the test fixture beside the fakes: the sources the real programs hash,
# and where the test kit is.
with open(os.path.join(HERE, "fixture.json")) as _f:
    FIXTURE = json.load(_f)
sys.path.insert(0, FIXTURE["support"])
import kit  # noqa: E402

PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def hashed_sources(program):
    """[(key, path)] of the sources PROGRAM digests, as the test fixture wrote them."""
    return [tuple(entry) for entry in FIXTURE["hashed_sources"][program]]


def counts(family, enumerator=True):
    """Frames of each profile of FAMILY, from hexagon/metadata.txt. With
    FAKE_UNDERCOUNT=F,P the enumerator (framecount and spindle alike) misses one frame
    of family F, profile P, as a wrongly pruned search would; the census does not."""
    with open("hexagon/metadata.txt") as f:
        table = json.load(f)["counts"].get(str(family), {})
    c = {p: int(table.get(p, 0)) for p in PROFILES}
    under = os.environ.get("FAKE_UNDERCOUNT")
    if enumerator and under:
        f, p = under.split(",")
        if int(f) == family:
            c[p] -= 1
    return c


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


def patterns(value, profile):
    """Six side patterns of profile PROFILE whose packed value grows with VALUE (at
    most 0x7FF0): the first block carries VALUE, the others fixed large patterns."""
    sizes = [int(d) for d in str(profile)]
    blocks = [value] + [0x7FFF - j for j in range(1, len(sizes))]
    return [b for b, n in zip(blocks, sizes) for _ in range(n)]
