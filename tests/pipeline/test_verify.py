"""./run verify on output directories of the fake project: every kind of damage is
found and named, a directory moved, copied or written with absolute chunk paths
still verifies and keeps its runs on a rerun, and verify writes nothing."""

import json
import os
import re
import shutil
import stat
import sys
import unittest

from fixture import FakeProject
import kit

RUN = "runs/F03_P51/attempt-1"
# Family 3 has 10 frames of profile 51, frame IDs 10..19, in chunks of 3.
CHUNK = RUN + "/chunks/family03_%012d.chunk"
RECEIPT = RUN + "/receipts/family03_%012d.chunk.receipt.json"


def writable(path):
    os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)
    return path


def flip_byte(out):
    with open(writable(os.path.join(out, CHUNK % 13)), "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 0x01]))


def truncate(out):
    os.truncate(writable(os.path.join(out, CHUNK % 16)), 92 + 21)


def remove_chunk(out):
    os.unlink(os.path.join(out, CHUNK % 16))


def remove_receipt(out):
    os.unlink(os.path.join(out, RECEIPT % 13))


def edit_json(path, change):
    with open(path) as f:
        value = json.load(f)
    change(value)
    with open(writable(path), "w") as f:
        f.write(json.dumps(value, separators=(",", ":")) + "\n")


def edit_receipt(out):
    edit_json(os.path.join(out, RECEIPT % 13), lambda r: r.update(last_original_type_ordinal=9))


def remove_run(out):
    shutil.rmtree(os.path.join(out, "runs", "F03_P51"))


def swap_chunks(out):
    a, b = os.path.join(out, CHUNK % 10), os.path.join(out, CHUNK % 13)
    os.rename(a, a + ".tmp")
    os.rename(b, a)
    os.rename(a + ".tmp", b)


def edit_plan(out):
    (digest,) = os.listdir(os.path.join(out, "plan"))

    def change(plan):
        plan["runs"][3]["family_frames"] += 1

    edit_json(os.path.join(out, "plan", digest, "plan.json"), change)


def edit_count(out):
    (digest,) = os.listdir(os.path.join(out, "plan"))

    def change(count):
        count["frames"]["51"] += 1
        count["all_profiles_frames"] += 1

    edit_json(os.path.join(out, "plan", digest, "family-07.json"), change)


def edit_census(out):
    (digest,) = os.listdir(os.path.join(out, "plan"))

    def change(census):
        census["frames"]["42"] += 1
        census["all_profiles_frames"] += 1

    edit_json(os.path.join(out, "plan", digest, "census-05.json"), change)


def remove_census(out):
    (digest,) = os.listdir(os.path.join(out, "plan"))
    os.unlink(os.path.join(out, "plan", digest, "census-12.json"))


def add_chunk(out):
    shutil.copy(os.path.join(out, CHUNK % 10), os.path.join(out, CHUNK % 40))


def rehash_damaged_chunk(out):
    # The chunk damaged and its record edited to match: the receipt still disagrees.
    flip_byte(out)
    path = os.path.join(out, CHUNK % 13)
    digest = kit.snapshot(os.path.dirname(path))[os.path.basename(path)]
    result = os.path.join(out, RUN, "result.json")
    edit_json(result, lambda r: r["chunks"][1].update(chunk_sha256=digest))


def edit_manifest(out):
    (name,) = os.listdir(os.path.join(out, "manifests"))
    with open(writable(os.path.join(out, "manifests", name)), "a") as f:
        f.write("file 00  extra\n")


def unprove(out):
    edit_json(os.path.join(out, RUN, "result.json"), lambda r: r.update(proved=False))


def remove_summary(out):
    os.unlink(os.path.join(out, "summary.json"))


def edit_samples(out):
    with open(os.path.join(out, "summary.json")) as f:
        receipt = os.path.join(out, json.load(f)["samples"]["receipt"])
    with open(receipt) as f:
        text = f.read()
    with open(writable(receipt), "w") as f:
        f.write(text.replace('"samples":2', '"samples":3'))


DAMAGES = [
    (flip_byte, [CHUNK % 13 + ": SHA-256 is "]),
    (truncate, [CHUNK % 16 + ": is 113 bytes, announced 155"]),
    (remove_chunk, [CHUNK % 16 + ": missing"]),
    (remove_receipt, [RECEIPT % 13 + ": missing"]),
    (edit_receipt, [RECEIPT % 13 + ": receipt last_original_type_ordinal is 9, the chunk's is 11"]),
    (remove_run, ["F03_P51: summary.json lists it, but this directory holds no attempt of it"]),
    (swap_chunks, [CHUNK % 10 + ": SHA-256 is ", CHUNK % 13 + ": SHA-256 is "]),
    (
        edit_plan,
        [
            "/plan.json: does not follow from the family counts beside it: "
            "family 3 profile 51 family_frames is 11, the counts give 10"
        ],
    ),
    (
        edit_count,
        [
            "/plan.json: does not follow from the family counts beside it: family 0 profile 51 "
            "profile_frames is 81, the counts give 82",
            "runs/F07_P51/attempt-1/result.json: its plan differs from plan/",
            "profile_frames 81 (there 82), family_frames 5 (there 6), all_type_frames ",
        ],
    ),
    (
        edit_census,
        ["/census-05.json: the census counts 6 frames of profile 42, framecount 5 (family-05.json)"],
    ),
    (remove_census, ["/census-12.json: missing (no independent count of family 12)"]),
    (add_chunk, [CHUNK % 40 + ": not a chunk of this run's record"]),
    (rehash_damaged_chunk, [RECEIPT % 13 + ": receipt audits a chunk with another digest"]),
    (edit_manifest, [": its bytes do not match the digest in its name"]),
    (unprove, ["F03_P51: no attempt is recorded as proved"]),
    (remove_summary, ["summary.json: missing"]),
    (edit_samples, ["/receipt.json: sample receipt counts 3 rows, the file has 2"]),
]


def forge_summary(change):
    def forge(out):
        edit_json(os.path.join(out, "summary.json"), change)

    return forge


def forge_text(name, old, new):
    def forge(out):
        path = os.path.join(out, name)
        with open(path) as f:
            text = f.read()
        assert old in text, (old, name)
        with open(writable(path), "w") as f:
            f.write(text.replace(old, new, 1))

    return forge


# What people read, forged: each must end in NOT VERIFIED, naming the file and what differs.
FORGED = [
    (
        "totals raised",
        forge_summary(lambda s: s["totals"].update(frames=1081, proved_frames=1081)),
        ["summary.json: totals.frames is 1081, the evidence gives 81"],
    ),
    (
        "a run's frames",
        forge_summary(lambda s: s["runs"][3].update(frames=11)),
        ["summary.json: runs[family 3 profile 51].frames is 11, the evidence gives 10"],
    ),
    (
        "complete set to false",
        forge_summary(lambda s: s.update(complete=False)),
        ["summary.json: complete is False, the evidence gives True"],
    ),
    (
        "the results digest",
        forge_summary(lambda s: s.update(results_sha256="0" * 64)),
        ["summary.json: results_sha256 is '" + "0" * 64],
    ),
    (
        "a run named by a list",
        forge_summary(lambda s: s["runs"][0].update(family=[0])),
        ["summary.json: runs[family 0 profile 51].family is [0], the evidence gives 0"],
    ),
    (
        "a key added",
        forge_summary(lambda s: s.update(reviewed=True)),
        ["summary.json: reviewed is True, the evidence gives '(no such key)'"],
    ),
    (
        "the verdict in report.txt",
        forge_text(
            "report.txt",
            "COMPLETE: every selected run generated, audited and cross-checked",
            "NOT COMPLETE: forged",
        ),
        ["report.txt: line 47 reads 'NOT COMPLETE: forged', the evidence gives 'COMPLETE: every selected"],
    ),
    (
        "a count in report.txt",
        forge_text("report.txt", "frames proved: 81 of 81", "frames proved: 91 of 81"),
        [
            "report.txt: line 22 reads 'frames proved: 91 of 81 counted by framecount', the evidence gives 'frames proved: 81 of 81 counted by framecount'"
        ],
    ),
    (
        "a count in report.svg",
        forge_text("report.svg", ">81</text>", ">91</text>"),
        ["report.svg: line "],
    ),
]


# A directory from someone else: each must end within seconds in NOT VERIFIED, naming
# the path, with no traceback and no raw control character.
def link_to_device(out):
    os.unlink(os.path.join(out, CHUNK % 13))
    os.symlink("/dev/zero", os.path.join(out, CHUNK % 13))


def fifo(out):
    os.unlink(os.path.join(out, CHUNK % 13))
    os.mkfifo(os.path.join(out, CHUNK % 13))


def sparse_giant(out):
    with open(writable(os.path.join(out, RECEIPT % 13)), "r+b") as f:
        f.truncate(4 << 30)


def deep_json(out):
    with open(writable(os.path.join(out, "summary.json")), "w") as f:
        f.write("[" * 1000000 + "]" * 1000000)


def run_linked_back(out):
    # The run moved out of OUT and a link left in its place.
    outside = out + "-elsewhere"
    shutil.move(os.path.join(out, "runs", "F03_P51"), outside)
    os.symlink(outside, os.path.join(out, "runs", "F03_P51"))


def link_loop(out):
    a = os.path.join(out, RECEIPT % 13)
    os.unlink(a)
    os.symlink(a + ".other", a)
    os.symlink(a, a + ".other")


def directory_for_a_file(out):
    result = os.path.join(out, RUN, "result.json")
    os.unlink(result)
    os.mkdir(result)


def not_utf8(out):
    with open(writable(os.path.join(out, RECEIPT % 13)), "r+b") as f:
        f.seek(20)
        f.write(b"\xff\xfe")


def escapes_in_names(out):
    with open(os.path.join(out, RUN, "chunks", "\x1b[2J\x1b]0;owned\x07\udcff.chunk"), "w") as f:
        f.write("x")


def escapes_in_records(out):
    edit_json(os.path.join(out, RUN, "result.json"), lambda r: r["chunks"][0].update(chunk="\x1b[31mred\x9b"))


HOSTILE = [
    (link_to_device, [CHUNK % 13 + ": a symbolic link; nothing in an output directory is read through one"]),
    (fifo, [CHUNK % 13 + ": a FIFO, where only files and directories belong", CHUNK % 13 + ": is a FIFO"]),
    (sparse_giant, [RECEIPT % 13 + ": is 4294967296 bytes, more than a receipt may hold (65536)"]),
    (deep_json, ["summary.json: JSON nested deeper than 32 levels"]),
    (run_linked_back, ["runs/F03_P51: a symbolic link; nothing in an output directory is read through one"]),
    (link_loop, [RECEIPT % 13 + ": a symbolic link", RECEIPT % 13 + ".other: a symbolic link"]),
    (directory_for_a_file, [RUN + "/result.json: is a directory, not a file"]),
    (not_utf8, [RECEIPT % 13 + ": not UTF-8 text (byte 20)"]),
    (
        escapes_in_names,
        [RUN + "/chunks/\\x1b[2J\\x1b]0;owned\\x07\\xff.chunk: not a chunk of this run's record"],
    ),
    (escapes_in_records, [RUN + "/result.json: chunk 0: chunk line names '\\x1b[31mred\\x9b'"]),
]


PROJECT = None


def setUpModule():
    """One proved output directory (profile 51, all sixteen families, chunks of 3
    frames) made once; each test that changes it works on a copy."""
    global PROJECT
    PROJECT = FakeProject()
    rc, _, err = PROJECT.run("--profiles", "51", "--chunk-frames", "3")
    assert rc == 0, err


def tearDownModule():
    PROJECT.cleanup()


class VerifyFixture(unittest.TestCase):
    @property
    def p(self):
        return PROJECT

    def copy(self, name):
        path = os.path.join(self.p.tmp, name)
        kit.remove_tree(path)
        rc, _, err = kit.run(["cp", "-a", self.p.out, path])
        self.assertEqual(rc, 0, err)
        self.addCleanup(kit.remove_tree, path)
        return path

    def verify(self, out, *extra, bindir=None, timeout=None):
        return kit.run(
            [
                sys.executable,
                "-m",
                "pipeline",
                "verify",
                out,
                "--root",
                self.p.root,
                "--bin",
                bindir or self.p.bin,
            ]
            + list(extra),
            timeout=timeout,
        )

    def assert_not_verified(self, rc, text, err, messages, names):
        """Exit status 1, the verdict last, and each of MESSAGES on a problem line
        (NAMES(line, message) says whether the line names it)."""
        self.assertEqual(rc, 1, text + err)
        lines = text.splitlines()
        self.assertRegex(lines[-1], r"^NOT VERIFIED: \d+ problems?$")
        for message in messages:
            self.assertTrue(
                any(names(line, message) for line in lines[:-1]), "%r not in\n%s" % (message, text)
            )

    def rerun(self, out):
        return kit.run(
            kit.pipeline_command(
                self.p.root, self.p.bin, out, "--progress", "plain", "--profiles", "51", "--chunk-frames", "3"
            )
        )


class Damage(VerifyFixture):
    def test_intact(self):
        rc, out, err = self.verify(self.p.out)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(
            out.splitlines()[-1],
            "VERIFIED: 16 runs, 32 chunks, 81 frames (4.6 kB re-hashed; receipts, headers, plan, census, "
            "manifests and reports agree), profiles tiled: 51, samples: 2 rows",
        )
        self.assertEqual(err, "", "nothing on standard error when it is not a terminal")
        rc, tty_out, err = self.verify(self.p.out, "--progress", "tty")
        self.assertEqual((rc, tty_out), (0, out))
        self.assertRegex(err, r"^\r\x1b\[Kverify: hashed [0-9.]+ (bytes|kB) of 4\.6 kB")
        self.assertTrue(err.endswith("\r\x1b[K"), "the status line is cleared before the verdict")

    def test_every_damage_is_found_and_named(self):
        for damage, messages in DAMAGES:
            with self.subTest(damage=damage.__name__):
                out = self.copy(damage.__name__)
                damage(out)
                rc, text, err = self.verify(out)
                self.assert_not_verified(rc, text, err, messages, lambda line, m: m in line)


class WhatPeopleRead(VerifyFixture):
    def test_every_forged_report_is_named(self):
        for name, forge, messages in FORGED:
            with self.subTest(forged=name):
                out = self.copy("forged")
                forge(out)
                rc, text, err = self.verify(out)
                self.assert_not_verified(rc, text, err, messages, str.startswith)

    def test_times_vary_honestly(self):
        # Wall and processor times are no evidence: another run of the same selection
        # takes another time.
        out = self.copy("times")

        def other_times(s):
            s["seconds"] = 12345.5
            s["timing"] = {
                "planning_seconds": 3.25,
                "processor_seconds": {"controller": 1.5, "programs": 99.0},
            }

        edit_json(os.path.join(out, "summary.json"), other_times)
        rc, text, err = self.verify(out)
        self.assertEqual(rc, 0, text + err)

    def test_the_results_digest_is_the_referees(self):
        rc, text, _ = self.verify(self.p.out)
        self.assertEqual(rc, 0, text)
        digest = kit.results_digest(self.p.out, range(16), ["51"])
        self.assertEqual(self.p.summary()["results_sha256"], digest)
        self.assertIn("results SHA-256 of the selection in summary.json (16 runs): %s\n" % digest, text)
        rc, text, err = self.verify(self.p.out, "--json")
        self.assertEqual((rc, err), (0, ""))
        value = json.loads(text)
        self.assertEqual(
            (value["verdict"], value["problems"], value["results_sha256"], value["selection"]),
            ("VERIFIED", [], digest, {"families": list(range(16)), "profiles": [51]}),
        )
        by_run = {(r["family"], r["profile"]): r["frames_sha256"] for r in value["runs"]}
        for f in range(16):
            chunks = os.path.join(self.p.out, "runs", "F%02d_P51" % f, "attempt-1", "chunks")
            self.assertEqual(by_run[(f, 51)], kit.run_records_digest(chunks)[1])

    def test_json_names_the_problems(self):
        out = self.copy("json")
        flip_byte(out)
        rc, text, _ = self.verify(out, "--json")
        self.assertEqual(rc, 1)
        value = json.loads(text)
        self.assertEqual((value["verdict"], value["results_sha256"]), ("NOT VERIFIED", None))
        self.assertTrue(any(p.startswith(CHUNK % 13 + ": SHA-256 is ") for p in value["problems"]), value)
        self.assertNotIn((3, 51), {(r["family"], r["profile"]) for r in value["runs"]})

    def test_a_lost_last_chunk_with_its_record_trimmed(self):
        # Only the run's own cross-check sees this: every remaining chunk, receipt and
        # the summary line agree, but the run's frames no longer reach its end.
        out = self.copy("trimmed")
        os.unlink(os.path.join(out, CHUNK % 19))
        os.unlink(os.path.join(out, RECEIPT % 19))
        _, digest = kit.run_records_digest(os.path.join(out, RUN, "chunks"))

        def trim(r):
            del r["chunks"][-1], r["receipts"][-1]
            r["summary"]["chunks"] -= 1
            r["frames_sha256"] = digest

        edit_json(os.path.join(out, RUN, "result.json"), trim)
        message = RUN + ": frames 19..19 have no receipt"
        rc, text, _ = self.verify(out)
        self.assertEqual(rc, 1, text)
        self.assertIn(message + "\n", text)
        rc, _, err = self.rerun(out)
        self.assertEqual(rc, 0, err)
        self.assertIn("family 3 profile 51: %s no longer verifies: %s" % (RUN, message), err)
        self.assertEqual(sorted(os.listdir(os.path.join(out, "runs", "F03_P51"))), ["attempt-1", "attempt-2"])


class Hostile(VerifyFixture):
    def test_every_hostile_directory_ends_in_a_named_problem(self):
        for damage, messages in HOSTILE:
            with self.subTest(damage=damage.__name__):
                out = self.copy(damage.__name__)
                self.addCleanup(kit.remove_tree, out + "-elsewhere")
                damage(out)
                # The deadline only guards against a hang; each case ends at once.
                rc, text, err = self.verify(out, timeout=120)
                self.assertNotIn("Traceback", text + err)
                self.assertIsNone(re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f]", text), repr(text))
                self.assert_not_verified(rc, text, err, messages, lambda line, m: m in line)


class Relocation(VerifyFixture):
    def moved(self, how):
        source = self.copy("source-" + how)
        target = os.path.join(self.p.tmp, "moved-" + how)
        self.addCleanup(kit.remove_tree, target)
        if how == "mv":
            os.rename(source, target)
        elif how == "cp -a":
            self.assertEqual(kit.run(["cp", "-a", source, target])[0], 0)
        else:
            archive = os.path.join(self.p.tmp, "out.tar")
            self.addCleanup(os.unlink, archive)
            self.assertEqual(kit.run(["tar", "-C", source, "-cf", archive, "."])[0], 0)
            os.mkdir(target)
            self.assertEqual(kit.run(["tar", "-C", target, "-xpf", archive])[0], 0)
        return target

    def test_moved_or_copied_directory_verifies_and_keeps_its_runs(self):
        for how in ("mv", "cp -a", "tar"):
            with self.subTest(how=how):
                out = self.moved(how)
                rc, text, err = self.verify(out)
                self.assertEqual(rc, 0, text + err)
                before = kit.snapshot(os.path.join(out, "runs"))
                rc, _, err = self.rerun(out)
                self.assertEqual(rc, 0, err)
                self.assertIn("keeping 16 proved runs", err)
                self.assertEqual(kit.snapshot(os.path.join(out, "runs")), before)

    def test_records_with_absolute_chunk_paths(self):
        # Written by an earlier version: spindle's absolute chunk paths in result.json.
        out = self.copy("absolute")
        for f, p in [(f, "51") for f in range(16)]:
            attempt = os.path.join(out, "runs", "F%02d_P%s" % (f, p), "attempt-1")
            edit_json(
                os.path.join(attempt, "result.json"),
                lambda r: [c.update(chunk=os.path.join(attempt, c["chunk"])) for c in r["chunks"]],
            )
        target = os.path.join(self.p.tmp, "absolute-moved")
        self.addCleanup(kit.remove_tree, target)
        os.rename(out, target)
        rc, text, err = self.verify(target)
        self.assertEqual(rc, 0, text + err)
        rc, _, err = self.rerun(target)
        self.assertEqual(rc, 0, err)
        self.assertIn("keeping 16 proved runs", err)
        self.assertEqual(os.listdir(os.path.join(target, "runs", "F03_P51")), ["attempt-1"])

    def test_nothing_recorded_names_where_the_directory_or_the_repository_was(self):
        # spindle.out is the raw log of spindle's lines, which carry the directory it
        # was given; nothing reads paths from it.
        for d, _, names in os.walk(self.p.out):
            for n in names:
                if n == "spindle.out":
                    continue
                with open(os.path.join(d, n), "rb") as f:
                    data = f.read()
                self.assertNotIn(self.p.tmp.encode(), data, os.path.join(d, n))

    def test_an_absolute_path_must_name_this_attempt(self):
        out = self.copy("elsewhere")
        attempt = os.path.join(out, RUN)
        other = os.path.join(out, "runs", "F03_P51", "attempt-7")
        edit_json(
            os.path.join(attempt, "result.json"),
            lambda r: r["chunks"][0].update(chunk=os.path.join(other, r["chunks"][0]["chunk"])),
        )
        rc, text, _ = self.verify(out)
        self.assertEqual(rc, 1)
        self.assertIn(RUN + "/result.json: chunk 0: chunk line names ", text)


class ReadOnly(VerifyFixture):
    # Opening for writing, or changing anything, under OUT ends the process at once.
    GUARD = r"""
import os, sys
out = os.path.realpath(sys.argv[1])
WRITE = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND
CHANGES = {"os.mkdir", "os.rename", "os.remove", "os.rmdir", "os.chmod", "os.chown", "os.utime",
           "os.truncate", "os.link", "os.symlink", "shutil.rmtree", "shutil.move", "shutil.copyfile"}

def inside(path):
    try:
        path = os.path.realpath(os.fsdecode(path))
    except TypeError:
        return False  # a file descriptor: opened by a path seen before
    return path == out or path.startswith(out + os.sep)

def guard(event, args):
    if event == "open" and inside(args[0]):
        mode, flags = args[1], args[2]
        if (mode and any(c in mode for c in "wax+")) or (flags and flags & WRITE):
            os._exit(99)
    elif event in CHANGES and args and inside(args[0]):
        os._exit(98)

sys.addaudithook(guard)
from pipeline import cli
sys.exit(cli.main(["verify"] + sys.argv[1:]))
"""

    def test_verify_writes_nothing(self):
        out = self.copy("read-only")
        before = kit.tree_state(out)
        for extra in ((), ("--reaudit",)):
            with self.subTest(extra=extra):
                rc, text, err = kit.run(
                    [
                        sys.executable,
                        "-c",
                        self.GUARD,
                        out,
                        "--root",
                        self.p.root,
                        "--bin",
                        self.p.bin,
                        *extra,
                    ]
                )
                self.assertEqual(rc, 0, text + err)
                self.assertEqual(kit.tree_state(out), before)

    def test_verify_needs_no_write_permission(self):
        out = self.copy("no-write")
        kit.run(["chmod", "-R", "a-w", out])
        self.addCleanup(kit.run, ["chmod", "-R", "u+w", out])
        before = kit.tree_state(out)
        rc, text, err = self.verify(out, "--reaudit")
        self.assertEqual(rc, 0, text + err)
        self.assertEqual(kit.tree_state(out), before)

    def test_the_guard_catches_a_write(self):
        out = self.copy("guarded")
        probe = self.GUARD.replace("from pipeline import cli", "open(os.path.join(out, 'x'), 'w')")
        self.assertEqual(kit.run([sys.executable, "-c", probe, out])[0], 99)


class Reaudit(VerifyFixture):
    def test_an_edited_receipt_that_still_agrees_with_its_chunk(self):
        # The canonicality counts are the assayer's own: only a new audit can tell.
        out = self.copy("reaudit")
        edit_json(
            os.path.join(out, RECEIPT % 13),
            lambda r: r.update(checked_cycle_orbit_images=r["frames"] * 12 + 1),
        )
        rc, text, _ = self.verify(out)
        self.assertEqual(rc, 0, text)
        rc, text, _ = self.verify(out, "--reaudit", "--jobs", "2")
        self.assertEqual(rc, 1, text)
        self.assertIn(RECEIPT % 13 + ": assayer now gives another checked_cycle_orbit_images", text)
        self.assertEqual(text.splitlines()[-1], "NOT VERIFIED: 1 problem")

    def test_another_assayer_is_a_note_not_a_problem_per_chunk(self):
        bindir = os.path.join(self.p.tmp, "other-bin")
        self.addCleanup(kit.remove_tree, bindir)
        shutil.copytree(self.p.bin, bindir)
        with open(os.path.join(bindir, "assayer"), "a") as f:
            f.write("# rebuilt\n")
        rc, text, _ = self.verify(self.p.out, "--reaudit", bindir=bindir)
        self.assertEqual(rc, 0, text)
        lines = text.splitlines()
        self.assertEqual(
            [line for line in lines if line.startswith("note:")],
            [
                "note: the assayer that re-audited differs from the recorded one in binary_sha256; verdicts "
                "compared key by key, the receipts' provenance is the recorded program's"
            ],
        )
        self.assertTrue(
            lines[-1].endswith("re-audited: 32 chunks by assayer, samples again by sifter"), lines[-1]
        )

    def test_other_coordinates_are_refused(self):
        self.p.write("hexagon/coordinates.txt", "RQ47H6COORDS2 other\n")
        self.addCleanup(self.p.write, "hexagon/coordinates.txt", "RQ47H6COORDS2 fake\n")
        rc, out, _ = self.verify(self.p.out, "--reaudit")
        self.assertEqual(rc, 1)
        self.assertIn("hexagon/coordinates.txt here is not the file the receipts were audited with", out)


class NothingToVerify(unittest.TestCase):
    def test_no_hollow_success(self):
        tmp = kit.temp_dir("pipeline-verify-empty-")
        self.addCleanup(kit.remove_tree, tmp)
        cases = [
            (os.path.join(tmp, "absent"), ": no such directory"),
            (tmp, "runs: no run is recorded in this directory"),
        ]
        for out, message in cases:
            with self.subTest(out=out):
                rc, text, _ = kit.run([sys.executable, "-m", "pipeline", "verify", out])
                self.assertEqual(rc, 1)
                self.assertIn(message, text)
                self.assertTrue(text.splitlines()[-1].startswith("NOT VERIFIED"))


if __name__ == "__main__":
    unittest.main()
