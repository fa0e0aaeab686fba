#!/usr/bin/env python3
"""Renders the man page as man and groff do and fails on any warning.

    check_man_page.py --man FILE --readme README.md

The page must render without a troff warning through `man -l` and through
groff with every warning on, and its batch example must be the README's sh
recipe line for line, so that the two cannot drift apart.
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

from readme_blocks import marked_block

ARGS = None


def need_tool(name):
    path = shutil.which(name)
    if path is None:
        sys.exit("%s not found: install man-db and groff-base "
                 "(apt-get install man-db groff-base)" % name)
    return path


def render(command, width=80):
    env = dict(os.environ, MANWIDTH=str(width), MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env, timeout=120)


class ManPage(unittest.TestCase):
    maxDiff = None

    def test_man_renders_without_warnings(self):
        need_tool("man")
        result = render(["man", "--warnings", "-l", ARGS.man])
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MESSAGES", "EXIT STATUS",
                        "NOTES", "EXAMPLES", "WINDOWS PROGRAMS"):
            self.assertRegex(result.stdout, r"(?m)^%s$" % section)

    def test_groff_with_every_warning(self):
        need_tool("groff")
        result = render(["groff", "-man", "-ww", "-z", ARGS.man])
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.returncode, 0)

    def test_whatis_entry(self):
        need_tool("lexgrog")
        result = render(["lexgrog", ARGS.man])
        self.assertIn('"ixd - extract the JPEG images of a PDF file"', result.stdout)

    def test_batch_example_is_the_readme_recipe(self):
        need_tool("groff")
        page = render(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", ARGS.man]).stdout
        rendered = [line.strip() for line in page.splitlines()]
        recipe = [line.strip() for line in marked_block(ARGS.readme, "recipe: sh").splitlines()]
        first = rendered.index(recipe[0]) if recipe[0] in rendered else -1
        self.assertGreaterEqual(first, 0, "the man page lacks: " + recipe[0])
        self.assertEqual(rendered[first:first + len(recipe)], recipe)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--man", required=True)
    parser.add_argument("--readme", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
