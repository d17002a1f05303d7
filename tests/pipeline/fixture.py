"""A temporary directory laid out like the repository root, with fake programs
that speak the real protocols and write the real file formats. Importing this
module puts tests/support (the kit) and the repository on the import path."""

import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))

import kit  # noqa: E402  (puts the repository on the path)
from pipeline.manifest import HASHED_SOURCES, SOURCE_KEYS  # noqa: E402
from pipeline.plan import FAMILIES, PROFILES  # noqa: E402

FAKES = os.path.join(HERE, "fakes")


def default_counts():
    """Frames per family and profile: some zero, some spanning several chunks."""
    return {str(f): {p: (f * 7 + i * 3) % 11 for i, p in enumerate(PROFILES)} for f in FAMILIES}


class FakeProject:
    def __init__(self, counts=None):
        self.tmp = kit.temp_dir("pipeline-test-")
        self.root = os.path.join(self.tmp, "root")
        self.bin = os.path.join(self.tmp, "bin")
        self.out = os.path.join(self.tmp, "out")
        shutil.copytree(FAKES, self.bin, ignore=shutil.ignore_patterns("__pycache__"))
        # The fakes digest the same sources as the real programs, from the same list,
        # and write chunks with the test kit's writer.
        with open(os.path.join(self.bin, "fixture.json"), "w") as f:
            json.dump({"hashed_sources": HASHED_SOURCES, "support": os.path.dirname(kit.__file__)}, f)
        self.counts = counts or default_counts()
        self.write("hexagon/metadata.txt", json.dumps({"counts": self.counts}))
        self.write("hexagon/coordinates.txt", "RQ47H6COORDS2 fake\n")
        self.write("hexagon/face_guard_data.txt", "16\n")
        for s in sorted(set(SOURCE_KEYS.values())):
            self.write(s, "// %s\n" % s)
        self.write("pentagon/types.txt", "135\n")
        self.write("pentagon/radials.txt", "RQ47IRADIAL1\n")
        self.write("pentagon/samples.txt", " ".join(["1"] * 34) + "\n")

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def frames(self, family, profile):
        return self.counts[str(family)][profile]

    def run(self, *args, env=None):
        """Runs the pipeline's command line; returns (exit status, stdout, stderr)."""
        return kit.run(
            kit.pipeline_command(self.root, self.bin, self.out, "--progress", "plain", *args), env=env
        )

    def summary(self):
        with open(os.path.join(self.out, "summary.json")) as f:
            return json.load(f)

    def cleanup(self):
        kit.remove_tree(self.tmp)
