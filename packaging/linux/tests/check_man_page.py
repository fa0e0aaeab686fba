#!/usr/bin/env python3
"""Checks the man page: current, read cleanly, and rendered as its sources say.

    check_man_page.py --man FILE --doc docs/ixd.md --maker make-man-page.py

The committed page must be what make-man-page.py makes from its Markdown
source and docs/ixd.md now (pandoc). It must render without a troff warning
through `man -l` and through groff with every warning on, and give its
whatis entry. Rendered, its synopsis, switches, exit statuses and batch
example must read as those of docs/ixd.md, which they are made from: a
conversion that changed a switch (pandoc's typographic dashes would make
"--help" an en dash) or lost a line shows there.
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

# The helpers that the Python tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
import check_support  # noqa: E402
from check_support import need_tool  # noqa: E402
from doc_blocks import marked_block, marked_table, numbered_entries, plain  # noqa: E402

ARGS = argparse.Namespace()


def render(command, width=80):
    env = dict(os.environ, MANWIDTH=str(width), MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=env, timeout=120)


def switches(text):
    """The switches named in a text, in their order."""
    return re.findall(r"(?<![\w/-])(/\?|/[A-Z]+|--?[a-z]+)", text)


def rendered_sections():
    """The page as plain text on long lines: each section's name and its lines."""
    need_tool("groff")
    page = render(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", ARGS.man]).stdout
    sections = {}
    lines = None
    for line in page.splitlines():
        if re.match(r"[A-Z][A-Z ]*$", line):
            lines = sections.setdefault(line, [])
        elif lines is not None:
            lines.append(line)
    return sections


class ManPage(unittest.TestCase):
    maxDiff = None

    def test_page_is_current(self):
        result = subprocess.run([sys.executable, ARGS.maker, "--check"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)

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

    def test_synopsis_is_the_reference(self):
        page = [" ".join(line.split()) for line in rendered_sections()["SYNOPSIS"] if line.strip()]
        doc = [" ".join(line.split())
               for line in marked_block(ARGS.doc, "ixd synopsis").splitlines()]
        self.assertEqual(page, doc)

    def test_switches_are_the_reference(self):
        # Each OPTIONS entry starts with its switches at the left margin.
        page = []
        for line in rendered_sections()["OPTIONS"]:
            tag = re.match(r" {7}((?:[/-][^\s,]*(?:, )?)+)", line)
            if tag:
                page += switches(tag.group(1))
        doc = []
        for row in marked_table(ARGS.doc, "ixd options"):
            doc += switches(plain(row[0]))
        synopsis = switches(marked_block(ARGS.doc, "ixd synopsis"))
        self.assertEqual(page, doc)
        self.assertEqual(sorted(set(synopsis)), sorted(doc))

    def test_exit_statuses_are_the_reference(self):
        page = numbered_entries(rendered_sections()["EXIT STATUS"])
        doc = [[row[0], plain(row[1])] for row in marked_table(ARGS.doc, "ixd exit codes")]
        self.assertEqual([[code, " ".join(text.split())] for code, text in page], doc)

    def test_batch_example_is_the_sh_recipe(self):
        need_tool("groff")
        page = render(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", ARGS.man]).stdout
        rendered = [line.strip() for line in page.splitlines()]
        recipe = [line.strip() for line in marked_block(ARGS.doc, "recipe: sh").splitlines()]
        first = rendered.index(recipe[0]) if recipe[0] in rendered else -1
        self.assertGreaterEqual(first, 0, "the man page lacks: " + recipe[0])
        self.assertEqual(rendered[first:first + len(recipe)], recipe)


if __name__ == "__main__":
    check_support.main(ARGS, ["--man", "--doc", "--maker"])
