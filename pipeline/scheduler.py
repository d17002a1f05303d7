"""Worker slots shared by spindle and assayer processes. Audits go first, so a
chunk is audited as soon as a slot frees rather than after every generation.

Each class of request waits on its own condition, and a freed slot wakes one waiter
of the most urgent class: with a whole selection's runs queued for a slot (up to 64
threads), waking all of them at every release made the controller's own processor
time grow with the number of waiting runs times the number of chunks."""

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
        self.lock = threading.Lock()
        self.turn = {p: threading.Condition(self.lock) for p in self.waiting}

    def announce(self, priority):
        """Counts a request as waiting before its thread even asks, so a chunk's audit
        queued behind other audits still goes before the next spindle."""
        with self.lock:
            self.waiting[priority] += 1

    def _ready(self, priority):
        return self.free > 0 and not any(n for p, n in self.waiting.items() if p < priority)

    def _wake(self):
        """One waiter of the most urgent class that has any, if a slot is free. An
        announced audit that is not waiting yet takes the slot when it asks."""
        if self.free > 0:
            for p in sorted(self.waiting):
                if self.waiting[p]:
                    self.turn[p].notify()
                    return

    def acquire(self, priority, announced=False):
        with self.lock:
            if not announced:
                self.waiting[priority] += 1
            while not self._ready(priority):
                self.turn[priority].wait()
            self.waiting[priority] -= 1
            self.free -= 1
            # The last waiter of a class hands a still-free slot to the next class.
            self._wake()

    def release(self):
        with self.lock:
            self.free += 1
            self._wake()

    def hold(self, priority, announced=False):
        slots = self

        class _Hold:
            def __enter__(self):
                slots.acquire(priority, announced)

            def __exit__(self, *exc):
                slots.release()

        return _Hold()
