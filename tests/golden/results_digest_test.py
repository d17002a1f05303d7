"""The default scope, run by the real pipeline on the committed data, must give the
published results digest, and verify and a referee's own recomputation from the
chunks must give it too; so must the ways of reading the results: pipeline.results
with numpy and without, and the C++ example, which must also count the same frames."""

import hashlib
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

# Runs a script as if numpy were not installed.
NO_NUMPY = "import runpy, sys; sys.modules['numpy'] = None; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')"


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
        self.readers_agree(out, digest)

    def readers_agree(self, out, digest):
        from pipeline import results

        with results.open(out) as r:
            runs = r.runs()
            lines = b""
            for run in runs:
                records = r.array(run.family, run.profile).tobytes()
                lines += b"%d %d %d %s\n" % (
                    run.profile,
                    run.family,
                    len(records) // 21,
                    hashlib.sha256(records).hexdigest().encode(),
                )
            self.assertEqual(hashlib.sha256(lines).hexdigest(), digest)
        example = os.path.join(ROOT, "examples", "frame_histogram.py")
        outputs = {
            "C++": kit.run([os.path.join(BIN, "frame_histogram"), out]),
            "Python": kit.run([sys.executable, example, out]),
            "Python without numpy": kit.run([sys.executable, "-c", NO_NUMPY, example, out]),
        }
        for name, (rc, text, err) in outputs.items():
            self.assertEqual((rc, err), (0, ""), name)
            self.assertEqual(text, outputs["C++"][1], name)
        self.assertEqual(outputs["C++"][1].splitlines()[-1], "results_sha256 " + digest)
        self.assertEqual(sum(int(line.split()[2]) for line in outputs["C++"][1].splitlines()[1:-1]), 461)


if __name__ == "__main__":
    unittest.main()
