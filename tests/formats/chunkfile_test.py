"""pipeline.chunkfile, the users' chunk reader, against the programs' own reader: the
same verdict ("accepted" or the same message) on every malformed-input case and
every fuzz seed of the chunk harness, and the exact fields of a chunk built here."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.environ.get(
    "RQ47_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import kit  # noqa: E402  (the tests' one chunk writer)
from pipeline import chunkfile  # noqa: E402

CASES = os.path.join(ROOT, "fuzz", "cases", "fuzz_chunk")
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "fuzz_chunk")


def python_verdict(path):
    try:
        chunkfile.read_chunk(path)
    except chunkfile.ChunkError as e:
        return str(e)
    return "accepted"


def program_verdicts(paths):
    exe = os.environ.get("CHUNK_VERDICTS")
    if not exe:
        raise unittest.SkipTest("CHUNK_VERDICTS names no reader tool (run through ctest)")
    proc = subprocess.run([exe, *paths], stdout=subprocess.PIPE, check=True)
    lines = proc.stdout.decode().split("\n")[:-1]
    assert len(lines) == len(paths)
    return lines


class SameVerdicts(unittest.TestCase):
    def test_every_case_ends_in_its_expected_message(self):
        names = sorted(n[:-3] for n in os.listdir(CASES) if n.endswith(".in"))
        self.assertGreater(len(names), 5)
        for name in names:
            with open(os.path.join(CASES, name + ".expected")) as f:
                expected = f.read().rstrip("\n")
            with self.subTest(case=name):
                self.assertEqual(python_verdict(os.path.join(CASES, name + ".in")), expected)

    def test_every_seed_and_case_gets_the_programs_verdict(self):
        paths = [os.path.join(CASES, n) for n in sorted(os.listdir(CASES)) if n.endswith(".in")]
        paths += [os.path.join(CORPUS, n) for n in sorted(os.listdir(CORPUS))]
        verdicts = program_verdicts(paths)
        self.assertGreater(len(set(verdicts)), 5, "the inputs reach few of the reader's rules")
        for path, verdict in zip(paths, verdicts):
            with self.subTest(input=os.path.relpath(path, ROOT)):
                self.assertEqual(python_verdict(path), verdict)


def chunk_bytes(profile, family, first, end, pf, ff, fr, records, signs=None):
    """A chunk whose family_keys is 77."""
    return kit.chunk_bytes(profile, family, first, end, pf, ff, fr, 77, records, signs)


def put(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


# A valid chunk of profile 21111 (frames 10 and 11 of 5..14) and damage to it, one
# rule at a time and several at once, so that the order of the checks shows too.
VALID = chunk_bytes(
    21111, 3, 10, 12, 40, 5, 10, [(10, 4, (1, 1, 3, 4, 5, 6), 12), (11, 9, (2, 2, 3, 4, 5, 6), 0)]
)
RECORD = 92
MUTATIONS = {
    "valid": VALID,
    "magic tail": VALID[:15] + b"\1" + VALID[16:],
    "sign byte 0": VALID[:80] + b"\0" + VALID[81:],
    "sign byte 2 and bad profile": put(VALID[:80] + b"\2" + VALID[81:], 16, "<I", 6),
    "profile 6": put(VALID, 16, "<I", 6),
    "family 15": put(VALID, 20, "<I", 15),
    "family 16": put(VALID, 20, "<I", 16),
    "profile frames 0": put(VALID, 40, "<Q", 0),
    "profile frames 2^32": put(VALID, 40, "<Q", 2**32),
    "profile frames 2^32+1": put(VALID, 40, "<Q", 2**32 + 1),
    "family first at the end": put(VALID, 48, "<Q", 40),
    "family frames 0": put(VALID, 56, "<Q", 0),
    "family beyond the profile": put(VALID, 56, "<Q", 36),
    "empty interval": put(VALID, 32, "<Q", 10),
    "interval of 50001": put(put(put(VALID, 32, "<Q", 50011), 56, "<Q", 60000), 40, "<Q", 70000),
    "interval past the family": put(VALID, 32, "<Q", 16),
    "interval of 50000": put(put(put(VALID, 32, "<Q", 50010), 56, "<Q", 60000), 40, "<Q", 70000),
    "one byte more": VALID + b"\0",
    "one byte less": VALID[:-1],
    "header only": VALID[:RECORD],
    "skipped frame ID and wide pattern": put(
        put(VALID, RECORD + 21, "<I", 12), RECORD + 21 + 8, "<H", 0x8000
    ),
    "wide pattern and wrong profile": put(VALID, RECORD + 8, "<H", 0x8000),
    "repeated ordinal and face bound 13": put(
        put(VALID, RECORD + 21 + 4, "<I", 4), RECORD + 21 + 20, "<B", 13
    ),
    "face bound 13 and wrong profile": put(put(VALID, RECORD + 20, "<B", 13), RECORD + 8, "<H", 7),
    "wrong profile": put(VALID, RECORD + 21 + 8, "<H", 7),
}


class CraftedDamage(unittest.TestCase):
    def test_the_programs_verdict_on_every_rule_and_order(self):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for i, data in enumerate(MUTATIONS.values()):
                paths.append(os.path.join(d, "%02d.chunk" % i))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            verdicts = program_verdicts(paths)
            self.assertEqual(verdicts[0], "accepted")
            self.assertGreaterEqual(len(set(verdicts)), 13)
            for name, path, verdict in zip(MUTATIONS, paths, verdicts):
                with self.subTest(name):
                    self.assertEqual(python_verdict(path), verdict)


class Fields(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, data):
        path = os.path.join(self.dir.name, "family03_000000000010.chunk")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_header_and_records_decode_to_their_fields(self):
        signs = [1, -1] * 10
        records = [(10, 4, (1, 2, 3, 4, 5, 6), 12), (11, 9, (0x7FFF, 2, 3, 4, 5, 6), 0)]
        header, frames = chunkfile.read_chunk(
            self.write(chunk_bytes(111111, 3, 10, 12, 40, 10, 5, records, signs))
        )
        self.assertEqual(header, chunkfile.Header(111111, 3, 10, 12, 40, 10, 5, 77, tuple(signs)))
        self.assertEqual(frames[0], chunkfile.Frame(10, 4, (1, 2, 3, 4, 5, 6), 12))
        self.assertEqual(frames[1].patterns[0], 0x7FFF)
        self.assertEqual(frames[0].packed, sum(p << (15 * (5 - i)) for i, p in enumerate((1, 2, 3, 4, 5, 6))))

    def test_damage_found_in_the_records_names_the_rule(self):
        ok = (10, 4, (1, 2, 3, 4, 5, 6), 12)
        table = [
            ("frame IDs skip", [ok, (12, 9, (1, 2, 3, 4, 5, 6), 0)], "nonsequential global frame ID"),
            (
                "ordinals repeat",
                [ok, (11, 4, (1, 2, 3, 4, 5, 6), 0)],
                "original type ordinals are not strictly increasing",
            ),
            ("face bound 13", [ok, (11, 9, (1, 2, 3, 4, 5, 6), 13)], "invalid static face lower bound"),
            (
                "profile differs",
                [ok, (11, 9, (1, 1, 3, 4, 5, 6), 0)],
                "row multiplicities differ from the declared profile",
            ),
            ("sixteen bits", [ok, (11, 9, (1, 2, 3, 4, 5, 0x8000), 0)], "side pattern exceeds fifteen bits"),
        ]
        for name, records, message in table:
            with self.subTest(name):
                data = chunk_bytes(111111, 3, 10, 12, 40, 10, 5, records)
                with self.assertRaises(chunkfile.ChunkError) as caught:
                    chunkfile.read_chunk(self.write(data))
                self.assertEqual(str(caught.exception), "RQ47H6CHUNK2: " + message)

    def test_a_missing_file_says_so(self):
        with self.assertRaises(chunkfile.ChunkError) as caught:
            chunkfile.read_chunk(os.path.join(self.dir.name, "none.chunk"))
        self.assertEqual(
            str(caught.exception), "RQ47H6CHUNK2: cannot open " + os.path.join(self.dir.name, "none.chunk")
        )


if __name__ == "__main__":
    unittest.main()
