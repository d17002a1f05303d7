"""Worker slots shared by spindle and assayer processes. Audits go first, so a
chunk is audited as soon as a slot frees rather than after every generation."""

import threading

AUDIT = 0
GENERATE = 1


class Slots:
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
