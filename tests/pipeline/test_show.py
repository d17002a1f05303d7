"""./run show on chunks written by the test kit's chunk writer: text and JSON lines,
and a damaged chunk refused with the reader's message and none of its frames."""

import json
import os
import sys
import unittest

import fixture  # noqa: F401  (puts the kit and the repository on the path)
import kit

SIGNS = [1, -1, 1, 1, -1] * 4
# Two frames of profile 411 in chunk 10..11 of family 3's frames 5..14.
RECORDS = [
    (10, 4, (0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 5, 1), 12),
    (11, 9, (1, 2, 2, 2, 2, 0x4000), 0),
]
CHUNK = kit.chunk_bytes(411, 3, 10, 12, 40, 5, 10, 7, RECORDS, SIGNS)


class Show(unittest.TestCase):
    def setUp(self):
        self.dir = kit.temp_dir("pipeline-show-")
        self.addCleanup(kit.remove_tree, self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def show(self, *args):
        return kit.run([sys.executable, "-m", "pipeline", "show", *args])

    def test_text(self):
        rc, out, err = self.show(self.write("family03_000000000010.chunk", CHUNK))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(
            out,
            "10 4 111111111111111 111111111111111 111111111111111 111111111111111 000000000000101 "
            "000000000000001 12\n"
            "11 9 000000000000001 000000000000010 000000000000010 000000000000010 000000000000010 "
            "100000000000000 0\n",
        )

    def test_json(self):
        rc, out, err = self.show("--json", self.write("family03_000000000010.chunk", CHUNK))
        self.assertEqual((rc, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(
            lines[0],
            '{"type":"header","profile":411,"family":3,"first":10,"end":12,"profile_frames":40,'
            '"family_first":5,"family_frames":10,"family_keys":7,"inner_signs":%s}'
            % json.dumps(SIGNS, separators=(",", ":")),
        )
        self.assertEqual(
            [json.loads(line) for line in lines[1:]],
            [
                {
                    "type": "frame",
                    "frame_id": f,
                    "type_ordinal": o,
                    "patterns": list(p),
                    "face_lower_bound": b,
                }
                for f, o, p, b in RECORDS
            ],
        )
        self.assertEqual(
            list(json.loads(lines[1])), ["type", "frame_id", "type_ordinal", "patterns", "face_lower_bound"]
        )

    def test_damaged_chunks_print_nothing_but_the_readers_message(self):
        good = self.write("good.chunk", CHUNK)
        cases = [
            ("wrong magic", b"X" + CHUNK[1:], "RQ47H6CHUNK2: wrong magic"),
            (
                "one byte short",
                CHUNK[:-1],
                "RQ47H6CHUNK2: file length does not equal the declared frame interval",
            ),
            (
                "second frame of another profile",
                CHUNK[: 92 + 21 + 8] + b"\1\0" * 6 + CHUNK[92 + 21 + 20 :],
                "RQ47H6CHUNK2: row multiplicities differ from the declared profile",
            ),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                bad = self.write(name + ".chunk", data)
                for args in ((bad,), ("--json", bad)):
                    rc, out, err = self.show(*args)
                    self.assertEqual((rc, out, err), (1, "", "%s: %s\n" % (bad, message)))
                # The chunks beside it are still shown; the status says one was refused.
                rc, out, err = self.show(good, bad, good)
                self.assertEqual(rc, 1)
                self.assertEqual(len(out.splitlines()), 4)
                self.assertEqual(err, "%s: %s\n" % (bad, message))

    def test_a_missing_chunk(self):
        path = os.path.join(self.dir, "none.chunk")
        self.assertEqual(self.show(path), (1, "", "%s: RQ47H6CHUNK2: cannot open %s\n" % (path, path)))

    def test_a_reader_that_stops_early(self):
        many = [(100 + i, 2 * i, (4 + i % 30000, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 3), 1) for i in range(50000)]
        path = self.write("big.chunk", kit.chunk_bytes(411, 0, 100, 50100, 60000, 100, 50000, 9, many))
        rc, out, err = kit.run(["sh", "-c", "%s -m pipeline show %s | head -1" % (sys.executable, path)])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.split()[0], "100")


if __name__ == "__main__":
    unittest.main()
