"""The one layer every read of an output directory goes through: what it refuses, and
that it refuses from the file's status, before anything could block or be read."""

import hashlib
import os
import unittest

import fixture  # noqa: F401  (puts the repository on the path)
import kit
from pipeline.untrusted import Missing, Refused, Tree, json_depth_ok, printable


class Layer(unittest.TestCase):
    def setUp(self):
        self.top = kit.temp_dir("pipeline-untrusted-")
        self.addCleanup(kit.remove_tree, self.top)
        self.outside = kit.temp_dir("pipeline-untrusted-outside-")
        self.addCleanup(kit.remove_tree, self.outside)
        os.makedirs(os.path.join(self.top, "d", "e"))
        self.write("d/file", b"0123456789")
        self.write(os.path.join(self.outside, "secret"), b"outside")
        os.symlink(os.path.join(self.outside, "secret"), os.path.join(self.top, "d", "link"))
        os.symlink(self.outside, os.path.join(self.top, "dirlink"))
        os.mkfifo(os.path.join(self.top, "d", "fifo"))
        os.symlink("loop", os.path.join(self.top, "loop"))
        self.tree = Tree(self.top)

    def write(self, rel, data):
        with open(os.path.join(self.top, rel), "wb") as f:
            f.write(data)

    def test_refusals(self):
        cases = [
            ("read", "d/link", "d/link: a symbolic link; nothing in an output directory is read through one"),
            (
                "read",
                "dirlink/secret",
                "dirlink: a symbolic link; nothing in an output directory is read through one",
            ),
            ("read", "d/fifo", "d/fifo: is a FIFO, not a file"),
            ("read", "d/e", "d/e: is a directory, not a file"),
            ("read", "loop", "loop: a symbolic link; nothing in an output directory is read through one"),
            ("read", "d/file/x", "d/file: is a file, not a directory"),
            ("read", "d/../d/file", "d/../d/file: not a path inside the directory"),
            ("read", "d/absent", "d/absent: missing"),
            (
                "listdir",
                "dirlink",
                "dirlink: a symbolic link; nothing in an output directory is read through one",
            ),
            ("small", "d/file", "d/file: is 10 bytes, more than a file may hold (9)"),
            ("digest", "d/file", "d/file: is 10 bytes, announced 11"),
        ]
        calls = {
            "read": lambda rel: self.tree.read(rel, 100),
            "small": lambda rel: self.tree.read(rel, 9),
            "listdir": self.tree.listdir,
            "digest": lambda rel: self.tree.digest(rel, 11),
        }
        for call, rel, message in cases:
            with self.subTest(call=call, rel=rel):
                with self.assertRaises(Refused) as caught:
                    calls[call](rel)
                self.assertEqual(str(caught.exception), message)
        self.assertIsInstance(self.catch(lambda: self.tree.read("d/absent", 1)), Missing)

    def catch(self, call):
        try:
            call()
        except Refused as e:
            return e
        return None

    def test_reads_and_digests_what_is_there(self):
        self.assertEqual(self.tree.read("d/file", 10), b"0123456789")
        tail = hashlib.sha256()
        digest, head = self.tree.digest("d/file", 10, tail, 4)
        self.assertEqual(
            (digest, head, tail.hexdigest()),
            (hashlib.sha256(b"0123456789").hexdigest(), b"0123", hashlib.sha256(b"456789").hexdigest()),
        )
        self.assertEqual(self.tree.listdir("d"), ["e", "fifo", "file", "link"])
        self.assertEqual(self.tree.directories(""), ["d"])

    def test_the_tree_names_every_entry_that_is_not_a_file_or_directory(self):
        self.assertEqual(
            self.tree.oddities(),
            [
                "d/fifo: a FIFO, where only files and directories belong",
                "d/link: a symbolic link; nothing in an output directory is read through one",
                "dirlink: a symbolic link; nothing in an output directory is read through one",
                "loop: a symbolic link; nothing in an output directory is read through one",
            ],
        )
        self.assertEqual(self.tree.oddities(skip=("d", "dirlink", "loop")), [])

    def test_json_depth_and_text(self):
        self.assertTrue(json_depth_ok('{"a": [[1]], "b": "[[[[[[["}', 3))
        self.assertFalse(json_depth_ok("[[[[]]]]", 3))
        self.write("deep.json", b"[" * 100000 + b"]" * 100000)
        self.assertEqual(
            str(self.catch(lambda: self.tree.json("deep.json", 1 << 20))),
            "deep.json: JSON nested deeper than 32 levels",
        )
        self.write("latin.txt", b"caf\xe9")
        self.assertEqual(
            str(self.catch(lambda: self.tree.text("latin.txt", 100))), "latin.txt: not UTF-8 text (byte 3)"
        )

    def test_printable_escapes_what_could_drive_a_terminal(self):
        self.assertEqual(printable("a\x1b[2Jb\x07c\x9bd\udcffe\tf"), "a\\x1b[2Jb\\x07c\\x9bd\\xffe\\x09f")
        self.assertEqual(printable("plain: ü ✓"), "plain: ü ✓")


if __name__ == "__main__":
    unittest.main()
