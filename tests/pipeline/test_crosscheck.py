import copy
import unittest

import fixture  # noqa: F401  (puts the kit and the repository on the path)

from pipeline import crosscheck

RUN = {
    "family": 3,
    "profile": "411",
    "profile_frames": 100,
    "family_first": 20,
    "family_frames": 10,
    "family_keys": 4,
    "all_type_frames": 50,
}


def digest(i):
    return "%064x" % (i + 1)


def good():
    """Three chunks of 4, 4 and 2 frames, as announced and as their receipts say."""
    chunks, receipts = [], []
    for i, (first, end) in enumerate([(20, 24), (24, 28), (28, 30)]):
        chunks.append({"first": first, "end": end, "frames": end - first, "chunk_sha256": digest(i)})
        receipts.append(
            {
                "first": first,
                "end": end,
                "frames": end - first,
                "chunk_sha256": digest(i),
                "first_order_tag": ["5", str(100 * i + 1)],
                "last_order_tag": ["5", str(100 * i + 50)],
                "first_original_type_ordinal": 10 * i,
                "last_original_type_ordinal": 10 * i + 5,
            }
        )
    return chunks, receipts


def drop_middle(c, r):
    del c[1]
    del r[1]


def duplicate_middle(c, r):
    c.append(copy.deepcopy(c[1]))
    r.append(copy.deepcopy(r[1]))


def swap_tags(c, r):
    # Chunks delivered in the wrong order: each passes alone, the sequence does not.
    r[0]["first_order_tag"], r[1]["first_order_tag"] = r[1]["first_order_tag"], r[0]["first_order_tag"]
    r[0]["last_order_tag"], r[1]["last_order_tag"] = r[1]["last_order_tag"], r[0]["last_order_tag"]


def equal_tag_across(c, r):
    r[2]["first_order_tag"] = list(r[1]["last_order_tag"])


def ordinals_back(c, r):
    r[2]["first_original_type_ordinal"] = r[1]["last_original_type_ordinal"]


def announce_out_of_order(c, r):
    c[0], c[1] = c[1], c[0]


def overlap(c, r):
    for x in (c[1], r[1]):
        x["first"] = 23
        x["frames"] = 5


def short_end(c, r):
    for x in (c[2], r[2]):
        x["end"] = 29
        x["frames"] = 1


def beyond_end(c, r):
    for x in (c[2], r[2]):
        x["end"] = 31
        x["frames"] = 3


def receipt_missing(c, r):
    del r[2]


def receipt_of_other_chunk(c, r):
    r[1]["chunk_sha256"] = digest(7)


class RunCoverage(unittest.TestCase):
    def test_good_run_is_proved(self):
        c, r = good()
        self.assertEqual(crosscheck.check_run(RUN, c, r), [])
        self.assertEqual(crosscheck.check_run(RUN, c, list(reversed(r))), [])

    def test_faults_are_caught(self):
        cases = [
            (drop_middle, "frames 24..27 have no receipt"),
            (duplicate_middle, "frames 24..27 are covered twice"),
            (swap_tags, "does not continue the order"),
            (equal_tag_across, "chunk at frame 28 does not continue the order"),
            (ordinals_back, "chunk at frame 28 does not continue the type ordinals"),
            (announce_out_of_order, "announced out of frame-ID order"),
            (overlap, "frames 23..23 are covered twice"),
            (short_end, "frames 29..29 have no receipt"),
            (beyond_end, "beyond the planned end 29"),
            (receipt_missing, "3 chunks announced but 2 receipts"),
            (receipt_of_other_chunk, "audits no announced chunk"),
        ]
        for fault, message in cases:
            with self.subTest(fault=fault.__name__):
                c, r = good()
                fault(c, r)
                problems = crosscheck.check_run(RUN, c, r)
                self.assertTrue(any(message in p for p in problems), problems)

    def test_empty_run(self):
        empty = dict(RUN, family_frames=0)
        self.assertEqual(crosscheck.check_run(empty, [], []), [])
        c, r = good()
        self.assertIn("receipts hold 10 frames, the plan 0", crosscheck.check_run(empty, c, r))


class ProfileCoverage(unittest.TestCase):
    def fams(self, intervals):
        return [(f, [{"first": a, "end": b} for a, b in ivs]) for f, ivs in enumerate(intervals)]

    def test_cases(self):
        cases = [
            ([[(0, 3)], [], [(3, 5), (5, 9)]], 9, []),
            ([[(0, 3)], [(4, 9)]], 9, ["family 1: chunk at frame 4 where frame 3 was due"]),
            ([[(0, 3)], [(2, 9)]], 9, ["family 1: chunk at frame 2 where frame 3 was due"]),
            ([[(0, 3)], [(3, 8)]], 9, ["families cover frame IDs up to 8, the profile has 9"]),
            (
                [[(3, 9)], [(0, 3)]],
                9,
                [
                    "family 0: chunk at frame 3 where frame 0 was due",
                    "family 1: chunk at frame 0 where frame 9 was due",
                ],
            ),
            ([[], []], 0, []),
        ]
        for intervals, total, problems in cases:
            with self.subTest(intervals=intervals):
                self.assertEqual(crosscheck.check_profile(total, self.fams(intervals)), problems)


if __name__ == "__main__":
    unittest.main()
