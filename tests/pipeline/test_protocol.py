import io
import json
import threading
import unittest

import fixture  # noqa: F401  (puts the kit and the repository on the path)
import kit

from pipeline.progress import Progress
from pipeline.scheduler import AUDIT, GENERATE, Slots
from pipeline.protocol import ProtocolError, check_chunk_line, check_header

RUN = {
    "family": 7,
    "profile": "411",
    "profile_frames": 1000,
    "family_first": 100,
    "family_frames": 120,
    "family_keys": 9,
    "all_type_frames": 5000,
}
PATH = "/o/chunks/family07_000000000150.chunk"


def line(**changes):
    c = {
        "type": "chunk",
        "profile": 411,
        "family": 7,
        "first": 150,
        "end": 200,
        "frames": 50,
        "chunk": PATH,
        "chunk_sha256": "ab" * 32,
        "chunk_bytes": 92 + 21 * 50,
        "first_original_type_ordinal": 10,
        "last_original_type_ordinal": 400,
    }
    c.update(changes)
    return json.dumps(c, separators=(",", ":"))


class ChunkLine(unittest.TestCase):
    def test_accepts_the_expected_chunk(self):
        self.assertEqual(check_chunk_line(line(), RUN, 150, 50, PATH)["frames"], 50)
        last = line(first=200, end=220, frames=20, chunk_bytes=92 + 420, chunk=PATH)
        self.assertEqual(check_chunk_line(last, RUN, 200, 50, PATH)["end"], 220)

    def test_rejects(self):
        reordered = line().replace('"type":"chunk","profile":411', '"profile":411,"type":"chunk"')
        cases = [
            (reordered, "keys"),
            (line(type="family_end"), "type"),
            (line(family=8), "names profile"),
            (line(first=151), "starts at frame 151, expected 150"),
            (line(end=199, frames=49, chunk_bytes=92 + 21 * 49), "ends at 199, expected 200"),
            (line(frames=49), "frame count disagrees"),
            (line(chunk="/o/chunks/../x.chunk"), "names"),
            (line(chunk_sha256="AB" * 32), "64 lowercase"),
            (line(chunk_bytes=92 + 21 * 50 + 1), "does not fit"),
            (line(first_original_type_ordinal=True), "not an unsigned integer"),
            (line(last_original_type_ordinal=5000), "ordinals out of range"),
            (line()[:-1], "not JSON"),
            (line().replace('"end":200', '"end":200,"end":200'), "duplicate"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(ProtocolError, message):
                    check_chunk_line(text, RUN, 150, 50, PATH)

    def test_beyond_the_plan(self):
        with self.assertRaisesRegex(ProtocolError, "beyond the planned 120 frames"):
            check_chunk_line(line(first=220, end=220, frames=0, chunk_bytes=92), RUN, 220, 50, PATH)


class Header(unittest.TestCase):
    def header(self, **f):
        v = dict(profile=411, family=7, first=150, end=200, pf=1000, ff=100, fr=120, fk=9)
        v.update(f)
        return kit.chunk_header(
            v["profile"], v["family"], v["first"], v["end"], v["pf"], v["ff"], v["fr"], v["fk"]
        )

    def test_plan_numbers_in_the_header(self):
        check_header(self.header(), RUN, 150, 200)
        for field, name in (
            ("pf", "profile_frames"),
            ("ff", "family_first"),
            ("fr", "family_frames"),
            ("fk", "family_keys"),
            ("family", "family"),
            ("end", "end"),
        ):
            with self.subTest(field=name):
                with self.assertRaisesRegex(ProtocolError, "chunk header %s is" % name):
                    check_header(self.header(**{field: 3}), RUN, 150, 200)
        with self.assertRaisesRegex(ProtocolError, "magic"):
            check_header(b"X" + self.header()[1:], RUN, 150, 200)


class ProgressLines(unittest.TestCase):
    def test_plain_and_terminal(self):
        run = dict(RUN)
        record = {"proved": False, "problems": ["spindle failed"], "chunks": [], "seconds": 1.0}
        plain = io.StringIO()
        p = Progress(2, {(7, "411"): 1.0, (8, "411"): 1.0}, stream=plain, tty=False)
        p("chunk", run, {"frames": 60})
        p("done", run, record)
        self.assertEqual(
            plain.getvalue(), "[1/2] family 7 profile 411: INCOMPLETE (spindle failed), " "0 chunks, 1.0 s\n"
        )
        plain = io.StringIO()
        p = Progress(2, {(7, "411"): 1.0, (8, "411"): 1.0}, stream=plain, tty=False)
        p("done", run, dict(record, proved=True, chunks=[{}]))
        self.assertEqual(plain.getvalue(), "[1/2] family 7 profile 411: proved, 1 chunk, 1.0 s\n")

        # On a terminal: one status line, rewritten; only a run that did not prove
        # leaves a line behind.
        term = io.StringIO()
        p = Progress(2, {(7, "411"): 1.0, (8, "411"): 1.0}, stream=term, tty=True)
        p("audit", run, {"frames": 1234567})
        p("done", run, dict(record, proved=True))
        self.assertRegex(
            term.getvalue(),
            r"^(\r\x1b\[Kruns 0/2  1,234,567 frames proved  [0-9,]+/s  +[0-9]+%  elapsed 0s  ETA [0-9?ms]+)?"
            r"\r\x1b\[Kruns 1/2  1,234,567 frames proved  [0-9,]+/s   50%  elapsed 0s  ETA 0s$",
        )
        self.assertNotIn("\n", term.getvalue())
        p("done", dict(run, family=8), record)
        self.assertIn(
            "\r\x1b[Kfamily 8 profile 411: INCOMPLETE (spindle failed), 0 chunks, 1.0 s\n", term.getvalue()
        )
        self.assertRegex(
            term.getvalue(), r"\r\x1b\[Kruns 2/2 \(1 incomplete\)  1,234,567 frames proved .*ETA 0s$"
        )

        # Nothing to run (every run kept): no status line at all.
        term = io.StringIO()
        Progress(0, {}, stream=term, tty=True).close()
        self.assertEqual(term.getvalue(), "")


class SlotsOrder(unittest.TestCase):
    def test_announced_audits_go_before_the_next_spindle(self):
        slots = Slots(1)
        order = []
        slots.acquire(GENERATE)
        slots.announce(AUDIT)

        def spindle():
            with slots.hold(GENERATE):
                order.append("spindle")

        t = threading.Thread(target=spindle)
        t.start()
        slots.release()
        t.join(0.2)
        self.assertTrue(t.is_alive(), "a queued audit holds back the next spindle")
        with slots.hold(AUDIT, announced=True):
            order.append("audit")
        t.join(5)
        self.assertEqual(order, ["audit", "spindle"])

    def test_many_waiting_runs_are_all_served_within_the_slots(self):
        # A whole selection's runs wait for three slots while their chunks' audits
        # come and go: everyone is served, never more than three at once, and no
        # spindle starts while an audit waits.
        slots = Slots(3)
        lock = threading.Lock()
        state = {"held": 0, "most": 0}

        def hold(priority, announced=False):
            with slots.hold(priority, announced):
                with lock:
                    state["held"] += 1
                    state["most"] = max(state["most"], state["held"])
                with lock:
                    state["held"] -= 1

        def run(k):
            hold(GENERATE)
            for _ in range(k % 4):
                slots.announce(AUDIT)
                audit = threading.Thread(target=hold, args=(AUDIT, True))
                audit.start()
                audits.append(audit)

        audits = []
        threads = [threading.Thread(target=run, args=(k,)) for k in range(64)]
        for t in threads:
            t.start()
        for t in threads + audits:
            t.join(60)  # only against a hang
            self.assertFalse(t.is_alive(), "a waiter was never served")
        self.assertEqual((state["most"] <= 3, state["held"], slots.free), (True, 0, 3))
        self.assertEqual(slots.waiting, {AUDIT: 0, GENERATE: 0})


if __name__ == "__main__":
    unittest.main()
