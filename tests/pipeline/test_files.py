"""The file primitives: a file created exclusively appears whole or not at all (jobs
of the workflow read each other's content-addressed files while they are made),
is never replaced, and leaves no temporary behind."""

import os
import unittest
from unittest import mock

import fixture  # noqa: F401  (puts the repository on sys.path)
import kit
from pipeline import files


class CreateExclusive(unittest.TestCase):
    def setUp(self):
        self.dir = kit.temp_dir("files-test-")
        self.addCleanup(kit.remove_tree, self.dir)
        self.path = os.path.join(self.dir, "manifest.txt")

    def test_the_name_appears_only_with_the_whole_text(self):
        seen = []
        real_fsync = os.fsync

        def fsync(fd):
            # The moment the bytes are down but not yet published: a reader must
            # find nothing under the name.
            seen.append(os.path.exists(self.path))
            real_fsync(fd)

        with mock.patch.object(files.os, "fsync", fsync):
            files.create_exclusive(self.path, "x" * 100000)
        self.assertEqual(seen, [False])
        with open(self.path) as f:
            self.assertEqual(f.read(), "x" * 100000)
        self.assertEqual(os.listdir(self.dir), ["manifest.txt"])

    def test_an_existing_name_is_refused_and_kept(self):
        files.create_exclusive(self.path, "first")
        with self.assertRaises(FileExistsError):
            files.create_exclusive(self.path, "second")
        with open(self.path) as f:
            self.assertEqual(f.read(), "first")
        self.assertEqual(os.listdir(self.dir), ["manifest.txt"])

    def test_same_content_is_accepted_other_content_refused(self):
        files.create_or_same(self.path, "text")
        files.create_or_same(self.path, "text")
        with self.assertRaisesRegex(RuntimeError, "holds different content"):
            files.create_or_same(self.path, "other")


if __name__ == "__main__":
    unittest.main()
