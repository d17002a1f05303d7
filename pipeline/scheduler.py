"""Worker slots shared by spindle and assayer processes. Audits go first, so a
chunk is audited as soon as a slot frees rather than after every generation."""

import threading

AUDIT = 0
GENERATE = 1


class Slots:
    @classmethod
    def for_workers(cls, workers):
        """Slots for WORKERS cores: one process more than cores. A spindle waiting
        for its chunk's acknowledgment (the controller hashing it, two fsyncs) or an
        assayer being started leaves its core idle; the extra process fills that
        time. Measured on the full scope with 2 workers: 195 s with 2 slots, 176 s
        with 3."""
        return cls(workers + 1)

    def __init__(self, n):
        self.free = max(1, n)
        self.waiting = {AUDIT: 0, GENERATE: 0}
        self.cond = threading.Condition()

    def announce(self, priority):
        """Counts a request as waiting before its thread even asks, so a chunk's audit
        queued behind other audits still goes before the next spindle."""
        with self.cond:
            self.waiting[priority] += 1

    def acquire(self, priority, announced=False):
        with self.cond:
            if not announced:
                self.waiting[priority] += 1
            while self.free == 0 or any(n for p, n in self.waiting.items() if p < priority):
                self.cond.wait()
            self.waiting[priority] -= 1
            self.free -= 1

    def release(self):
        with self.cond:
            self.free += 1
            self.cond.notify_all()

    def hold(self, priority, announced=False):
        slots = self

        class _Hold:
            def __enter__(self):
                slots.acquire(priority, announced)

            def __exit__(self, *exc):
                slots.release()

        return _Hold()
