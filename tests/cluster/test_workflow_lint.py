"""Snakemake's own standard for the workflow: `snakemake --lint`, run from the
repository root as a user runs the workflow, finds nothing but the lint that asks
each rule for a conda environment or a container. The workflow has none on purpose:
its jobs run the programs built from this checkout (pipeline/README.md, "No conda
environment or container")."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("RQ47_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
SNAKEMAKE_DIR = os.path.join(ROOT, ".snakemake")
RULES = ["count", "plan", "generate", "samples", "crosscheck", "report"]
ACCEPTED = "Specify a conda environment or container for each rule."


def tree(top):
    found = {top} if os.path.isdir(top) else set()
    for d, subdirs, names in os.walk(top):
        found.update(os.path.join(d, n) for n in subdirs + names)
    return found


def lints(text):
    """{section: [lint title, ...]} from the linter's plain output: a section line
    "Lints for rule NAME (line N, FILE):" or "Lints for snakefile FILE:", then one
    "    * TITLE:" line per lint, each followed by its explanation."""
    found, section = {}, None
    for line in text.splitlines():
        head = re.match(r"Lints for (rule \w+|snakefile \S+)", line)
        if head:
            section = head.group(1)
            found[section] = []
            continue
        item = re.match(r"    \* (.*):$", line)
        if item:
            if section is None:
                raise AssertionError("a lint outside any section: %r" % line)
            found[section].append(item.group(1))
    return found


class Lint(unittest.TestCase):
    def test_only_the_software_lint(self):
        self.assertIsNotNone(shutil.which("snakemake"), "scripts/install-deps.sh installs snakemake")
        before = tree(SNAKEMAKE_DIR)
        with tempfile.TemporaryDirectory(prefix="rq47_lint_") as tmp:
            try:
                proc = subprocess.run(
                    [
                        "snakemake",
                        "-s",
                        "pipeline/Snakefile",
                        "--lint",
                        "--config",
                        "out=" + os.path.join(tmp, "out"),
                        "families=all",
                        "profiles=all",
                    ],
                    cwd=ROOT,
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT,
                )
            finally:
                # The linter leaves its log in .snakemake/log under the start directory.
                for path in sorted(tree(SNAKEMAKE_DIR) - before, reverse=True):
                    if os.path.isdir(path) and not os.path.islink(path):
                        os.rmdir(path)
                    else:
                        os.remove(path)
        text = proc.stdout.decode(errors="replace")
        self.assertNotIn("Traceback", text)
        # Exactly the accepted lint, once for each rule that runs a command.
        self.assertEqual(lints(text), {"rule " + r: [ACCEPTED] for r in RULES}, text)


if __name__ == "__main__":
    unittest.main()
