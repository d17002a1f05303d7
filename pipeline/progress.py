"""Progress on standard error: one rewritten status line with an ETA on a terminal,
plain lines otherwise (logs, CI)."""

import sys
import threading
import time

from .files import plural


def _duration(s):
    s = int(round(s))
    if s >= 3600:
        return "%dh%02dm" % (s // 3600, s % 3600 // 60)
    if s >= 60:
        return "%dm%02ds" % (s // 60, s % 60)
    return "%ds" % s


class Progress:
    def __init__(self, runs, weights, stream=None, tty=None):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty() if tty is None else tty
        self.weights = weights  # (family, profile) -> expected cost
        self.total = sum(weights.values()) or 1.0
        self.fraction = {k: 0.0 for k in weights}
        self.runs = runs
        self.finished = 0
        self.failed = 0
        self.audited = 0
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.shown = 0.0

    def __call__(self, event, run, item=None):
        key = (run["family"], run["profile"])
        frames = max(run["family_frames"], 1)
        with self.lock:
            if event == "chunk":
                self.fraction[key] = min(0.9, self.fraction[key] + 0.6 * item["frames"] / frames)
            elif event == "audit":
                self.fraction[key] = min(0.95, self.fraction[key] + 0.3 * item["frames"] / frames)
                self.audited += item["frames"]
            elif event == "done":
                self.fraction[key] = 1.0
                self.finished += 1
                self.failed += 0 if item["proved"] else 1
            if self.tty:
                now = time.monotonic()
                if event == "done" and not item["proved"]:
                    # The one thing that scrolls: a run that did not prove.
                    self.stream.write("\r\033[K" + self.outcome(run, item) + "\n")
                if event == "done" or now - self.shown > 0.25:
                    self.shown = now
                    self.stream.write("\r\033[K" + self.status())
                self.stream.flush()
            elif event == "done":
                self.stream.write("[%d/%d] %s\n" % (self.finished, self.runs, self.outcome(run, item)))
                self.stream.flush()

    @staticmethod
    def outcome(run, record):
        return "family %d profile %s: %s, %s, %.1f s" % (
            run["family"],
            run["profile"],
            "proved" if record["proved"] else "INCOMPLETE (" + "; ".join(record["problems"]) + ")",
            plural(len(record["chunks"]), "chunk"),
            record["seconds"],
        )

    def status(self):
        """runs done, frames proved (audited and found canonical), their rate, the share
        of the expected work done and the time still to go."""
        done = sum(self.weights[k] * f for k, f in self.fraction.items()) / self.total
        elapsed = time.monotonic() - self.started
        eta = "?" if done <= 0.001 else _duration(elapsed * (1 - done) / done)
        failed = " (%d incomplete)" % self.failed if self.failed else ""
        return "runs %d/%d%s  %s frames proved  %s/s  %3.0f%%  elapsed %s  ETA %s" % (
            self.finished,
            self.runs,
            failed,
            "{:,}".format(self.audited),
            "{:,}".format(int(self.audited / elapsed)) if elapsed > 0 else "0",
            100 * done,
            _duration(elapsed),
            eta,
        )

    def close(self):
        # With every run kept from earlier attempts there was no work to show.
        if self.tty and self.runs:
            self.stream.write("\r\033[K" + self.status() + "\n")
            self.stream.flush()
