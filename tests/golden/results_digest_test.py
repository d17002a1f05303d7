"""The default scope, run by the real pipeline on the committed data, must give the
published results digest, and verify and a referee's own recomputation from the
chunks must give it too."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("RQ47_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BIN = os.environ.get("RQ47_BIN_DIR", os.path.join(ROOT, "build", "release", "bin"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

import kit  # noqa: E402


def published(scope):
    with open(os.path.join(HERE, "results_digests.txt")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == scope:
                return words[1]
    raise KeyError(scope)


class DefaultScope(unittest.TestCase):
    def test_the_published_digest(self):
        tmp = tempfile.mkdtemp(prefix="rq47-golden-digest-")
        self.addCleanup(shutil.rmtree, tmp, True)
        out = os.path.join(tmp, "out")
        rc, _, err = kit.run(kit.pipeline_command(ROOT, BIN, out, "--progress", "plain"), cwd=ROOT)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(out, "summary.json")) as f:
            summary = json.load(f)
        self.assertEqual((summary["families"], summary["profiles"]), (list(range(16)), [51]))
        digest = published("default")
        self.assertEqual(summary["results_sha256"], digest)
        self.assertEqual(kit.results_digest(out, range(16), ["51"]), digest)
        rc, text, err = kit.run([sys.executable, "-m", "pipeline", "verify", out, "--json"], cwd=ROOT)
        self.assertEqual(rc, 0, text + err)
        self.assertEqual(json.loads(text)["results_sha256"], digest)


if __name__ == "__main__":
    unittest.main()
