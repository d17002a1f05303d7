"""The pipeline's modules import each other without a cycle, and only the entry
point imports the command line: whatever cli drives never imports it back."""

import ast
import os
import unittest

import fixture  # noqa: F401  (puts the kit and the repository on the path)
from kit import REPO

PACKAGE = os.path.join(REPO, "pipeline")


def imports(text):
    """The pipeline modules that the module TEXT imports, anywhere in its body."""
    found = set()
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.ImportFrom):
            if node.level == 1:
                module = node.module
            elif node.level == 0 and (node.module or "").split(".")[0] == "pipeline":
                module = node.module.partition(".")[2]
            else:
                continue
            found.update([module.split(".")[0]] if module else [a.name for a in node.names])
        elif isinstance(node, ast.Import):
            for a in node.names:
                parts = a.name.split(".")
                if parts[0] == "pipeline" and len(parts) > 1:
                    found.add(parts[1])
    return found


def graph(package):
    """Module -> the package's modules it imports."""
    modules = {n[:-3] for n in os.listdir(package) if n.endswith(".py")}
    edges = {}
    for m in modules:
        with open(os.path.join(package, m + ".py")) as f:
            edges[m] = imports(f.read()) & modules
    return edges


def cycle(edges):
    """One import cycle as a list of modules, or None."""
    state = {}

    def visit(m, path):
        state[m] = "open"
        for n in sorted(edges[m]):
            if state.get(n) == "open":
                return path[path.index(n) :] + [n]
            if n not in state:
                found = visit(n, path + [n])
                if found:
                    return found
        state[m] = "done"
        return None

    for m in sorted(edges):
        if m not in state:
            found = visit(m, [m])
            if found:
                return found
    return None


class Imports(unittest.TestCase):
    def test_finds_every_form_of_import(self):
        cases = [
            ("from . import runs, plan as planning", {"runs", "plan"}),
            ("from .files import read_json", {"files"}),
            ("from pipeline.cli import main", {"cli"}),
            ("from pipeline import cli", {"cli"}),
            ("import pipeline.jobs", {"jobs"}),
            ("def f():\n    from .jobs import run_job", {"jobs"}),
            ("import os\nfrom os import path", set()),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(imports(text), expected)

    def test_cycle_finder(self):
        self.assertIsNone(cycle({"a": {"b"}, "b": {"c"}, "c": set()}))
        self.assertEqual(cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}), ["a", "b", "c", "a"])
        self.assertEqual(cycle({"a": {"a"}}), ["a", "a"])

    def test_no_cycle_in_the_pipeline(self):
        edges = graph(PACKAGE)
        self.assertIn("runs", edges["runner"], "the graph sees the package's imports")
        self.assertIsNone(cycle(edges))

    def test_only_the_entry_point_imports_the_command_line(self):
        edges = graph(PACKAGE)
        self.assertEqual(sorted(m for m, deps in edges.items() if "cli" in deps), ["__main__"])


if __name__ == "__main__":
    unittest.main()
