#!/usr/bin/env python3
"""Checks which time packaging/source-time.sh gives a tree: the caller's
SOURCE_DATE_EPOCH, else the last commit's time from git or from the file
that `git archive` fills in, else the newest changelog entry's.

    check_source_time.py --source DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The helpers that the Python tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
import check_support  # noqa: E402

ARGS = argparse.Namespace()
PLACEHOLDER = "$Format:%ct$\n"


def changelog_time():
    result = subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(
        ARGS.source, "packaging", "linux", "changelog"), "-S", "Timestamp"],
        stdout=subprocess.PIPE, text=True, check=True)
    return result.stdout.strip()


def make_tree(folder, commit_file, commit_time):
    """A tree with the changelog and packaging/commit-time holding
    `commit_file`; a repository whose one commit has `commit_time`, if given."""
    os.makedirs(os.path.join(folder, "packaging", "linux"))
    shutil.copy(os.path.join(ARGS.source, "packaging", "linux", "changelog"),
                os.path.join(folder, "packaging", "linux"))
    with open(os.path.join(folder, "packaging", "commit-time"), "w") as f:
        f.write(commit_file)
    if commit_time is not None:
        stamp = "@%d +0000" % commit_time
        env = dict(os.environ, GIT_AUTHOR_DATE=stamp, GIT_COMMITTER_DATE=stamp)
        git = ["git", "-c", "user.name=test", "-c", "user.email=test@example.invalid",
               "-c", "commit.gpgsign=false", "-c", "core.hooksPath=/dev/null", "-C", folder]
        for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "tree"]):
            subprocess.run(git + command, env=env, check=True)


class SourceTime(unittest.TestCase):
    def source_time(self, tree, caller):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        if caller is not None:
            env["SOURCE_DATE_EPOCH"] = caller
        return subprocess.run(
            ["sh", os.path.join(ARGS.source, "packaging", "source-time.sh"), tree], env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_order(self):
        # caller's SOURCE_DATE_EPOCH, commit-time file, commit of a repository, expected
        cases = [
            ("the caller's time before the commit's", "1111111111", PLACEHOLDER, 1500000000,
             "1111111111"),
            ("an empty SOURCE_DATE_EPOCH is not set", "", PLACEHOLDER, 1500000000,
             "1500000000"),
            ("a checkout: the last commit's time", None, PLACEHOLDER, 1500000000,
             "1500000000"),
            ("an archive: the time it filled in", None, "1600000000\n", None, "1600000000"),
            ("neither: the changelog's", None, PLACEHOLDER, None, changelog_time()),
        ]
        for name, caller, commit_file, commit_time, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tree:
                make_tree(tree, commit_file, commit_time)
                result = self.source_time(tree, caller)
                self.assertEqual((result.stdout.strip(), result.returncode),
                                 (expected, 0), result.stderr)

    def test_times_the_release_files_can_hold(self):
        # The zip's first day, the signed 32-bit count's last second, and
        # leading zeros, which are dropped.
        for caller, expected in (("315532800", "315532800"), ("2147483647", "2147483647"),
                                 ("0001234567890", "1234567890")):
            with self.subTest(caller), tempfile.TemporaryDirectory() as tree:
                make_tree(tree, PLACEHOLDER, 1500000000)
                result = self.source_time(tree, caller)
                self.assertEqual((result.stdout, result.returncode), (expected + "\n", 0),
                                 result.stderr)

    def test_a_time_that_no_release_file_can_hold_fails(self):
        # (caller's SOURCE_DATE_EPOCH, what the message names)
        cases = [
            ("12 hours ago", "not a number"),
            ("315532799", "1980-01-01 00:00:00 UTC"),
            ("2147483648", "2038-01-19 03:14:07 UTC"),
            ("99999999999", "2038-01-19 03:14:07 UTC"),
            ("12345678901234567890123", "2038-01-19 03:14:07 UTC"),
        ]
        for caller, message in cases:
            with self.subTest(caller), tempfile.TemporaryDirectory() as tree:
                make_tree(tree, PLACEHOLDER, 1500000000)
                result = self.source_time(tree, caller)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertIn("SOURCE_DATE_EPOCH", result.stderr)
                self.assertIn(message, result.stderr)

    def test_an_archive_time_that_no_release_file_can_hold_fails(self):
        with tempfile.TemporaryDirectory() as tree:
            make_tree(tree, "99999999999\n", None)
            result = self.source_time(tree, None)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("packaging/commit-time", result.stderr)

if __name__ == "__main__":
    check_support.main(ARGS, ["--source"])
