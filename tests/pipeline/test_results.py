"""pipeline.results, the entry to a finished output directory: the runs that stand
and their digests, their frames through the standard library and through numpy
alike, a run that does not stand refused with its reason, a superseded attempt never
read, and a chunk damaged after its proof refused, naming the file. Also the
vectorised record rules against the reader's own, and ./run show on whole runs."""

import hashlib
import json
import os
import random
import shutil
import stat
import subprocess
import sys
import unittest

from fixture import FakeProject
import kit

from pipeline import chunkfile, render, results
from pipeline.chunkfile import multiplicity_profile

try:
    import numpy
    from pipeline import bulk
except ImportError:
    numpy = None

SELECT = ("--families", "2-4,11", "--profiles", "51,411,3111")
RUN = os.path.join("runs", "F03_P411", "attempt-1")
PROJECT = None


def setUpModule():
    global PROJECT
    PROJECT = FakeProject()
    rc, _, err = PROJECT.run(*SELECT, "--chunk-frames", "3")
    assert rc == 0, err


def tearDownModule():
    PROJECT.cleanup()


def copy(name):
    path = os.path.join(PROJECT.tmp, name)
    kit.remove_tree(path)
    shutil.copytree(PROJECT.out, path, symlinks=True)
    return path


def writable(path):
    os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)
    return path


class Entry(unittest.TestCase):
    def test_runs_and_their_digests(self):
        summary = PROJECT.summary()
        with results.open(PROJECT.out) as r:
            runs = r.runs()
            self.assertEqual(
                [(run.family, run.profile, run.frames, run.frames_sha256) for run in runs],
                [(e["family"], e["profile"], e["frames"], e["frames_sha256"]) for e in summary["runs"]],
            )
            self.assertTrue(all(run.proved and run.problem is None for run in runs))
            self.assertEqual(r.results_sha256(runs), summary["results_sha256"])
            self.assertEqual(
                r.results_sha256(r.select([2, 3, 4, 11], ["51", 411, "3111"])), summary["results_sha256"]
            )

    def test_frames_are_the_chunks_records_in_order(self):
        with results.open(PROJECT.out) as r:
            for run in r.runs():
                chunks = os.path.join(PROJECT.out, run.attempt, "chunks")
                expected = []
                for name in sorted(os.listdir(chunks)):
                    expected += chunkfile.read_chunk(os.path.join(chunks, name))[1]
                frames = list(r.frames(run.family, run.profile))
                self.assertEqual(frames, expected)
                self.assertEqual(
                    [f.frame_id for f in frames],
                    list(
                        range(
                            run.frames and frames[0].frame_id,
                            (run.frames and frames[0].frame_id) + run.frames,
                        )
                    ),
                )
                records = b"".join(
                    render.RECORD.pack(f.frame_id, f.type_ordinal, *f.patterns, f.face_lower_bound)
                    for f in frames
                )
                self.assertEqual(hashlib.sha256(records).hexdigest(), run.frames_sha256)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_the_array_is_the_record_bytes(self):
        with results.open(PROJECT.out) as r:
            for run in r.runs():
                array = r.array(run.family, run.profile)
                self.assertEqual((array.dtype.itemsize, len(array)), (21, run.frames))
                self.assertEqual(hashlib.sha256(array.tobytes()).hexdigest(), run.frames_sha256)
                frames = list(r.frames(run.family, run.profile))
                self.assertEqual(
                    [
                        (
                            int(a["frame_id"]),
                            int(a["type_ordinal"]),
                            tuple(int(p) for p in a["patterns"]),
                            int(a["face_lower_bound"]),
                        )
                        for a in array
                    ],
                    [(f.frame_id, f.type_ordinal, f.patterns, f.face_lower_bound) for f in frames],
                )

    def test_a_record_of_an_earlier_version_has_its_digest_computed(self):
        # Records written before the frames digest existed do not state it.
        out = copy("earlier")
        result = os.path.join(out, RUN, "result.json")
        with open(result) as f:
            record = json.load(f)
        stated = record.pop("frames_sha256")
        with open(writable(result), "w") as f:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
        with results.open(out) as r:
            self.assertEqual(r.run(3, 411).frames_sha256, stated)

    def test_a_run_that_does_not_stand_is_refused_with_its_reason(self):
        out = copy("unproved")
        result = os.path.join(out, RUN, "result.json")
        with open(result) as f:
            record = json.load(f)
        record["proved"] = False
        with open(writable(result), "w") as f:
            f.write(json.dumps(record) + "\n")
        with results.open(out) as r:
            run = r.run(3, 411)
            self.assertFalse(run.proved)
            self.assertIn("no attempt is recorded as proved", run.problem)
            for read in (r.frames, r.array) if numpy else (r.frames,):
                with self.assertRaises(results.ResultsError) as caught:
                    list(read(3, 411))
                self.assertTrue(str(caught.exception).startswith("F03_P411: not proved: "), caught.exception)
            with self.assertRaises(results.ResultsError):
                r.run(5, 411)  # never run here

    def test_a_superseded_attempt_is_never_read(self):
        # A later attempt that was cut short does not stand; an earlier proved one does.
        out = copy("superseded")
        later = os.path.join(out, "runs", "F03_P411", "attempt-2", "chunks")
        os.makedirs(later)
        first = sorted(os.listdir(os.path.join(out, RUN, "chunks")))[0]
        shutil.copy(os.path.join(out, RUN, "chunks", first), later)
        with results.open(out) as r:
            self.assertEqual(r.run(3, 411).attempt, RUN)
            self.assertEqual(len(list(r.frames(3, 411))), PROJECT.frames(3, "411"))

    def test_a_chunk_damaged_after_its_proof(self):
        # A type ordinal raised by one, still increasing: every record rule holds, and
        # only the digest that was announced and audited tells.
        out = copy("damaged")
        name = sorted(os.listdir(os.path.join(out, RUN, "chunks")))[0]
        path = os.path.join(out, RUN, "chunks", name)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        ordinal = int.from_bytes(data[92 + 21 + 4 : 92 + 21 + 8], "little")
        nxt = (
            int.from_bytes(data[92 + 42 + 4 : 92 + 42 + 8], "little") if len(data) >= 92 + 63 else ordinal + 2
        )
        self.assertGreater(nxt - ordinal, 1, "the fake's ordinals leave a gap to damage into")
        data[92 + 21 + 4 : 92 + 21 + 8] = (ordinal + 1).to_bytes(4, "little")
        chunkfile.decode_frames(
            chunkfile.decode_header(bytes(data[:92])), bytes(data[92:])
        )  # the reader accepts it
        with open(writable(path), "wb") as f:
            f.write(data)
        with results.open(out) as r:
            for read in (r.frames, r.array) if numpy else (r.frames,):
                with self.assertRaises(results.ResultsError) as caught:
                    list(read(3, 411))
                self.assertRegex(
                    str(caught.exception),
                    "^%s/chunks/%s: SHA-256 is [0-9a-f]{64}, announced and audited " % (RUN, name),
                )

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_a_consistently_forged_chunk_breaks_a_reader_rule(self):
        # A chunk rewritten with a wide pattern, its digest written into the record and
        # the receipt: the digests agree, but the records' rules are judged too, with the
        # reader's message, naming the chunk, whichever way the run is read.
        out = copy("forged")
        chunks = os.path.join(out, RUN, "chunks")
        name = sorted(os.listdir(chunks))[1]
        path = os.path.join(chunks, name)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[92 + 8 + 1] |= 0x80  # pattern p0 of the first record above fifteen bits
        with open(writable(path), "wb") as f:
            f.write(data)
        old, new = None, hashlib.sha256(data).hexdigest()
        result = os.path.join(out, RUN, "result.json")
        with open(result) as f:
            record = json.load(f)
        for c in record["chunks"]:
            if c["chunk"].endswith(name):
                old, c["chunk_sha256"] = c["chunk_sha256"], new
        with open(writable(result), "w") as f:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
        receipt = os.path.join(out, RUN, "receipts", name + ".receipt.json")
        with open(receipt) as f:
            text = f.read()
        with open(writable(receipt), "w") as f:
            f.write(text.replace(old, new))
        with results.open(out) as r:
            for read in (r.frames, r.array):
                with self.assertRaises(results.ResultsError) as caught:
                    list(read(3, 411))
                self.assertEqual(
                    str(caught.exception),
                    "%s/chunks/%s: RQ47H6CHUNK2: side pattern exceeds fifteen bits" % (RUN, name),
                )

    def test_a_chunk_replaced_by_a_link_is_not_followed(self):
        out = copy("linked")
        name = sorted(os.listdir(os.path.join(out, RUN, "chunks")))[0]
        path = os.path.join(out, RUN, "chunks", name)
        os.unlink(path)
        os.symlink("/dev/zero", path)
        with results.open(out) as r:
            with self.assertRaises(results.ResultsError) as caught:
                list(r.frames(3, 411))
        self.assertEqual(
            str(caught.exception),
            "%s/chunks/%s: a symbolic link; nothing in an output directory is read through one" % (RUN, name),
        )

    def test_without_numpy(self):
        # numpy is optional: the standard library reads the same frames, and asking for
        # an array says what to install.
        script = (
            "import sys; sys.modules['numpy'] = None\n"
            "from pipeline import results\n"
            "r = results.open(sys.argv[1])\n"
            "print(sum(1 for run in r.runs() for _ in r.frames(run.family, run.profile)))\n"
            "try:\n"
            "    r.array(3, 411)\n"
            "except results.ResultsError as e:\n"
            "    print(e)\n"
        )
        rc, out, err = kit.run([sys.executable, "-c", script, PROJECT.out])
        self.assertEqual(rc, 0, err)
        total = sum(PROJECT.frames(f, p) for f in (2, 3, 4, 11) for p in ("51", "411", "3111"))
        self.assertEqual(out.splitlines()[0], str(total))
        self.assertIn("numpy is not installed (Debian's python3-numpy: scripts/install-deps.sh --numpy)", out)


PROFILE_CHOICES = {
    111111: [0, 1, 2, 3, 4, 5],
    21111: [0, 0, 1, 2, 3, 4],
    2211: [0, 0, 1, 1, 2, 3],
    3111: [0, 0, 0, 1, 2, 3],
    222: [0, 0, 1, 1, 2, 2],
    321: [0, 0, 0, 1, 1, 2],
    411: [0, 0, 0, 0, 1, 2],
    33: [0, 0, 0, 1, 1, 1],
    42: [0, 0, 0, 0, 1, 1],
    51: [0, 0, 0, 0, 0, 1],
}


def random_chunk(rng, profile, n):
    """A chunk of N records of PROFILE keeping every reader rule."""
    records, ordinal = [], rng.randrange(100)
    for k in range(n):
        values = rng.sample(range(0x8000), 6)
        blocks = [values[i] for i in PROFILE_CHOICES[profile]]
        rng.shuffle(blocks)  # the reader judges counts, not blocks
        ordinal += rng.randrange(1, 5)
        records.append((1000 + k, ordinal, tuple(blocks), rng.randrange(13)))
    header = kit.chunk_header(profile, 3, 1000, 1000 + n, 100000, 1000, 5000, 9)
    return header, records


def damages(rng, records):
    """(what, records) with one record broken in one way, at a random place."""
    k = rng.randrange(len(records))
    fid, ordinal, patterns, bound = records[k]
    other = list(patterns)
    other[rng.randrange(6)] = (
        other[(rng.randrange(5) + 1) % 6] if len(set(patterns)) == 6 else rng.randrange(0x8000)
    )
    cases = {
        "wide pattern": (fid, ordinal, patterns[:5] + (0x8000 + rng.randrange(0x8000),), bound),
        "frame ID": (fid + rng.choice([-1, 1, 7]), ordinal, patterns, bound),
        "ordinal": (fid, records[k - 1][1] if k else ordinal, patterns, bound)
        if k
        else (fid, ordinal, patterns, bound),
        "face bound": (fid, ordinal, patterns, 13 + rng.randrange(243)),
        "multiplicities": (fid, ordinal, tuple(other), bound),
    }
    # As many equal pairs as the profile asks, in the other shape: 3111 and 222, 411 and 33.
    twin = {3111: 222, 222: 3111, 411: 33, 33: 411}.get(multiplicity_profile(patterns))
    if twin:
        values = rng.sample(range(0x8000), 6)
        cases["equal pairs of another profile"] = (
            fid,
            ordinal,
            tuple(values[i] for i in PROFILE_CHOICES[twin]),
            bound,
        )
    for what, record in cases.items():
        changed = list(records)
        changed[k] = record
        yield what, changed


@unittest.skipIf(numpy is None, "numpy is not installed")
class VectorisedRules(unittest.TestCase):
    def test_the_vectorised_rules_are_the_readers(self):
        # Every profile, intact and broken in every way at random places: the vectorised
        # verdict must be the reader's, and the message the reader's own.
        rng = random.Random(47)
        for profile in PROFILE_CHOICES:
            for trial in range(6):
                header_bytes, records = random_chunk(rng, profile, rng.choice([1, 2, 70, 300]))
                header = chunkfile.decode_header(header_bytes)
                for what, body_records in [("intact", records), *damages(rng, records)]:
                    body = b"".join(kit.chunk_record(*r) for r in body_records)
                    try:
                        chunkfile.decode_frames(header, body)
                        expected = None
                    except chunkfile.ChunkError as e:
                        expected = str(e)
                    with self.subTest(profile=profile, trial=trial, damage=what):
                        raw = numpy.frombuffer(body, numpy.uint8)
                        self.assertEqual(bulk.records_keep_rules(header, raw), expected is None)
                        self.assertEqual(bulk.records_problem(header, raw), expected)

    def test_text_lines_are_the_same_with_numpy(self):
        rng = random.Random(11)
        for profile in (111111, 321, 51):
            _, records = random_chunk(rng, profile, 500)
            # Digit counts that change inside the chunk, zeros and the widest values.
            records[0] = (0, 0, records[0][2], 0)
            records[1] = (9, 10**9, records[1][2], 12)
            records[-1] = (2**32 - 1, 2**32 - 1, records[-1][2], 10)
            body = b"".join(kit.chunk_record(*r) for r in records)
            for as_json in (False, True):
                self.assertEqual(render.lines(body, as_json, numpy), render.lines(body, as_json, None))


class ShowRuns(unittest.TestCase):
    def show(self, *args):
        return kit.run([sys.executable, "-m", "pipeline", "show", *args], timeout=120)

    def test_a_whole_run_is_its_chunks_in_order(self):
        chunks = os.path.join(PROJECT.out, RUN, "chunks")
        names = [os.path.join(chunks, n) for n in sorted(os.listdir(chunks))]
        for extra in ((), ("--json",)):
            with self.subTest(extra=extra):
                rc, whole, err = self.show(*extra, PROJECT.out, "F03_P411")
                self.assertEqual((rc, err), (0, ""))
                rc, each, err = self.show(*extra, *names)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(whole, each)
                self.assertEqual(
                    len(whole.splitlines()), PROJECT.frames(3, "411") + (len(names) if extra else 0)
                )

    def test_what_show_refuses(self):
        fifo = os.path.join(PROJECT.tmp, "fifo.chunk")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        link = os.path.join(PROJECT.tmp, "link.chunk")
        if not os.path.lexists(link):
            os.symlink("/dev/zero", link)
        cases = [
            ((fifo,), 1, "%s: RQ47H6CHUNK2: cannot open %s (is a FIFO, not a file)\n" % (fifo, fifo)),
            (
                (link,),
                1,
                "%s: RQ47H6CHUNK2: cannot open %s (a symbolic link; nothing in an output directory is read through one)\n"
                % (link, link),
            ),
            ((PROJECT.out, "F05_P411"), 1, "F05_P411: this directory holds no attempt of it\n"),
            ((PROJECT.out, "411"), 2, "411: not a run name (F<family>_P<profile>, for example F07_P411)\n"),
            ((PROJECT.out,), 2, "show: after an output directory, name its runs (F<family>_P<profile>)\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.show(*args)
                self.assertEqual((rc, out, err), (status, "", message))


if __name__ == "__main__":
    unittest.main()
