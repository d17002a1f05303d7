import json
import os
import unittest
import unittest.mock

from fixture import FakeProject, default_counts

from pipeline import plan
from pipeline.plan import FAMILIES, PROFILES, PlanError


def counts_from(table):
    out = {}
    for f in FAMILIES:
        frames = {p: table.get((f, p), 0) for p in PROFILES}
        out[f] = {
            "family": f,
            "frames": frames,
            "cycles": {p: n // 2 for p, n in frames.items()},
            "all_profiles_frames": sum(frames.values()) + 0,
            "seconds": 0.5,
        }
    return out


class DeriveRuns(unittest.TestCase):
    def test_plan_numbers(self):
        counts = counts_from({(0, "51"): 3, (2, "51"): 5, (15, "51"): 1, (1, "411"): 4, (2, "411"): 6})
        counts[2]["cycles"]["51"] = 2
        profile_frames, runs = plan.derive_runs(counts)
        by = {(r["family"], r["profile"]): r for r in runs}
        self.assertEqual(len(runs), 160)
        self.assertEqual(profile_frames["51"], 9)
        self.assertEqual(profile_frames["411"], 10)
        self.assertEqual(profile_frames["33"], 0)
        # (family, profile, FAMILY_FIRST, FAMILY_FRAMES, FAMILY_KEYS, ALL_TYPE_FRAMES)
        cases = [
            (0, "51", 0, 3, 1, 3),
            (1, "51", 3, 0, 0, 4),
            (2, "51", 3, 5, 2, 11),
            (3, "51", 8, 0, 0, 0),
            (15, "51", 8, 1, 0, 1),
            (0, "411", 0, 0, 0, 3),
            (1, "411", 0, 4, 2, 4),
            (2, "411", 4, 6, 3, 11),
            (3, "411", 10, 0, 0, 0),
        ]
        for f, p, first, frames, keys, total in cases:
            with self.subTest(family=f, profile=p):
                r = by[(f, p)]
                self.assertEqual(
                    (
                        r["family_first"],
                        r["family_frames"],
                        r["family_keys"],
                        r["all_type_frames"],
                        r["profile_frames"],
                    ),
                    (first, frames, keys, total, profile_frames[p]),
                )

    def test_every_profile_is_tiled_in_family_order(self):
        counts = {f: dict(c, family=f) for f, c in counts_from({}).items()}
        for f in FAMILIES:
            for i, p in enumerate(PROFILES):
                counts[f]["frames"][p] = (f * 13 + i * 5) % 17
            counts[f]["all_profiles_frames"] = sum(counts[f]["frames"].values())
        profile_frames, runs = plan.derive_runs(counts)
        for p in PROFILES:
            rs = [r for r in runs if r["profile"] == p]
            self.assertEqual([r["family"] for r in rs], list(FAMILIES))
            at = 0
            for r in rs:
                self.assertEqual(r["family_first"], at)
                at += r["family_frames"]
            self.assertEqual(at, profile_frames[p])

    def test_profile_too_large_for_frame_ids(self):
        counts = counts_from({(3, "33"): 2**31, (9, "33"): 2**31 + 1})
        with self.assertRaisesRegex(PlanError, "more than frame IDs can number"):
            plan.derive_runs(counts)

    def test_needs_all_sixteen_families(self):
        counts = counts_from({})
        del counts[7]
        with self.assertRaisesRegex(PlanError, "all sixteen"):
            plan.derive_runs(counts)


class ParseCount(unittest.TestCase):
    def good(self):
        frames = {p: i for i, p in enumerate(PROFILES)}
        return {
            "family": 4,
            "frames": frames,
            "all_profiles_frames": sum(frames.values()),
            "cycles": {p: 0 for p in PROFILES},
            "seconds": 0.1,
        }

    def test_bad_lines(self):
        def edit(fn):
            v = self.good()
            fn(v)
            return json.dumps(v)

        cases = [
            ("not json", "no JSON"),
            (edit(lambda v: v.update(family=5)), "another family"),
            (edit(lambda v: v["frames"].pop("51")), "ten profiles"),
            (edit(lambda v: v["cycles"].update({"7": 1})), "ten profiles"),
            (edit(lambda v: v["frames"].update({"42": -1})), "bad frames count"),
            (edit(lambda v: v["frames"].update({"42": True})), "bad frames count"),
            (edit(lambda v: v["frames"].update({"42": 1.5})), "bad frames count"),
            (edit(lambda v: v.update(all_profiles_frames=1)), "do not add up"),
            (edit(lambda v: v["cycles"].update({"42": 9})), "more cycles than frames"),
        ]
        self.assertEqual(plan.parse_count(json.dumps(self.good()), 4)["frames"]["42"], 1)
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(PlanError, message):
                    plan.parse_count(text, 4)


class PlanCache(unittest.TestCase):
    def setUp(self):
        self.p = FakeProject()
        self.addCleanup(self.p.cleanup)

    def make(self):
        return plan.make_plan(self.p.root, self.p.bin, self.p.out)

    def test_cached_under_metadata_digest(self):
        first = self.make()
        digest = first["metadata_sha256"]
        self.assertEqual(first["profile_frames"]["51"], sum(self.p.frames(f, "51") for f in FAMILIES))
        # A broken counting tool no longer matters: the counts are cached.
        os.environ["FAKE_FRAMECOUNT"] = "fail"
        try:
            self.assertEqual(self.make(), first)
            counts = default_counts()
            counts["3"]["51"] += 1
            self.p.write("hexagon/metadata.txt", json.dumps({"counts": counts}))
            with self.assertRaisesRegex(PlanError, "framecount 0 failed"):
                self.make()
        finally:
            del os.environ["FAKE_FRAMECOUNT"]
        second = self.make()
        self.assertNotEqual(second["metadata_sha256"], digest)
        self.assertEqual(second["profile_frames"]["51"], first["profile_frames"]["51"] + 1)
        self.assertTrue(os.path.isfile(os.path.join(self.p.out, "plan", digest, "plan.json")))

    def test_census_counted_beside_every_family(self):
        digest = self.make()["metadata_sha256"]
        for f in FAMILIES:
            with open(plan.census_path(self.p.out, digest, f)) as fh:
                census = plan.parse_census(fh.read(), f)
            self.assertEqual(census["frames"], {p: self.p.frames(f, p) for p in PROFILES})
        self.assertEqual(plan.census_check(self.p.out, digest)["agrees"], True)

    def test_counts_are_taken_from_the_cache_for_a_new_output_directory(self):
        first = self.make()
        self.p.out = os.path.join(self.p.tmp, "out2")
        # Neither counting program can run now: the counts come from the cache kept
        # under the repository's build directory, made by these very programs.
        with_env = dict(os.environ, FAKE_FRAMECOUNT="fail", FAKE_CENSUS="fail")
        lines = []
        with unittest.mock.patch.dict(os.environ, with_env):
            self.assertEqual(plan.make_plan(self.p.root, self.p.bin, self.p.out, log=lines.append), first)
        self.assertEqual(
            lines,
            ["planning: the counts of 16 families were made before, taken from build/plan-cache"],
        )
        # Each output directory holds its own copy of what its plan was made from.
        digest = first["metadata_sha256"]
        for f in FAMILIES:
            self.assertTrue(os.path.isfile(plan.count_path(self.p.out, digest, f)))
            self.assertTrue(os.path.isfile(plan.census_path(self.p.out, digest, f)))
        # Another framecount is another key: its counts are made anew.
        with open(os.path.join(self.p.bin, "framecount"), "a") as f:
            f.write("# rebuilt\n")
        self.p.out = os.path.join(self.p.tmp, "out3")
        with unittest.mock.patch.dict(os.environ, with_env):
            with self.assertRaisesRegex(PlanError, "framecount 0 failed"):
                plan.make_plan(self.p.root, self.p.bin, self.p.out)

    def test_missing_counter(self):
        os.unlink(os.path.join(self.p.bin, "framecount"))
        with self.assertRaisesRegex(PlanError, "Counting tool missing"):
            self.make()

    def test_missing_census(self):
        os.unlink(os.path.join(self.p.bin, "census"))
        with self.assertRaisesRegex(PlanError, "Census missing"):
            self.make()


if __name__ == "__main__":
    unittest.main()
