#!/usr/bin/python3
"""frame_histogram.py: how many frames have each face lower bound, per profile, over
the runs of a finished output directory, then the results digest of the runs read;
the Python twin of frame_histogram.cpp, with the same output. It reads the runs through pipeline.results (every chunk hashed
against the digest that was announced and audited), with numpy where it is installed.

    PYTHONPATH=. examples/frame_histogram.py OUT [RUN...]     RUN: F07_P411 and the like"""

import collections
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from pipeline import results  # noqa: E402
from pipeline.plan import PROFILES  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None


def histogram(out, names=()):
    counts = collections.Counter()
    with results.open(out) as r:
        runs = r.runs()
        if names:
            runs = []
            for name in names:
                m = re.fullmatch(r"F([0-9]{2})_P([0-9]+)", name)
                if not m:
                    raise results.ResultsError("%s: not a run name" % name)
                runs.append(r.run(int(m.group(1)), m.group(2)))
        for run in runs:
            if numpy is not None:
                bounds = r.array(run.family, run.profile)["face_lower_bound"]
                for bound, frames in enumerate(numpy.bincount(bounds, minlength=13).tolist()):
                    counts[(run.profile, bound)] += frames
            else:
                for frame in r.frames(run.family, run.profile):
                    counts[(run.profile, frame.face_lower_bound)] += 1
        digest = r.results_sha256(runs)
    lines = ["profile face_lower_bound frames"]
    order = lambda item: (PROFILES.index(str(item[0][0])), item[0][1])
    lines += [
        "%d %d %d" % (p, bound, frames) for (p, bound), frames in sorted(counts.items(), key=order) if frames
    ]
    lines.append("results_sha256 %s" % digest)
    return "\n".join(lines) + "\n"


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.rsplit("\n\n", 1)[-1].strip(), file=sys.stderr)
        return 0 if argv else 2
    try:
        sys.stdout.write(histogram(argv[0], argv[1:]))
    except (results.ResultsError, OSError) as e:
        print("frame_histogram.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
