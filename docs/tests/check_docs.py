#!/usr/bin/env python3
"""Holds the documents together.

    check_docs.py --source DIR

The README's synopsis and exit codes of ixd are those of docs/ixd.md, and so
are the exit codes in the Windows read-me of the zip; every relative link in
the Markdown documents leads to a file that exists and, with a #part, to a
heading in it.
"""
import argparse
import os
import re
import sys
import unittest

# The helpers that the Python tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests"))
import check_support  # noqa: E402
from doc_blocks import marked_block, marked_table, numbered_entries, plain  # noqa: E402

ARGS = argparse.Namespace()
MARKDOWN = ["README.md", "ARCHITECTURE.md", "bench/README.md", "docs/ixd.md",
            "docs/conwait.md", "docs/building.md"]
WINDOWS_README = "packaging/windows/README-windows.txt.in"


def source(path):
    return os.path.join(ARGS.source, path)


def reference_exit_codes():
    return [(row[0], plain(row[1])) for row in marked_table(source("docs/ixd.md"),
                                                            "ixd exit codes")]


def prose_lines(path):
    """The lines of a Markdown file outside its fenced blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    fenced = False
    for line in lines:
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield line


def anchors(path):
    """The #names of a Markdown file's headings, as GitHub makes them."""
    found = set()
    for line in prose_lines(path):
        match = re.match(r"#+ (.*)", line)
        if match:
            name = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower()).replace(" ", "-")
            number = 0
            unique = name
            while unique in found:
                number += 1
                unique = "%s-%d" % (name, number)
            found.add(unique)
    return found


class Agreement(unittest.TestCase):
    maxDiff = None

    def test_readme_synopsis_is_the_reference(self):
        self.assertEqual(marked_block(source("README.md"), "ixd synopsis"),
                         marked_block(source("docs/ixd.md"), "ixd synopsis"))

    def test_readme_exit_codes_are_the_reference(self):
        readme = [(row[0], plain(row[1])) for row in marked_table(source("README.md"),
                                                                  "ixd exit codes")]
        self.assertEqual(readme, reference_exit_codes())

    def test_windows_readme_exit_codes_are_the_reference(self):
        with open(source(WINDOWS_README), encoding="utf-8") as f:
            text = f.read()
        section = text.split("Exit codes of ixd\n", 1)[1].split("\n\n\n", 1)[0]
        self.assertEqual([(code, plain(meaning))
                          for code, meaning in numbered_entries(section.splitlines())],
                         reference_exit_codes())


class Links(unittest.TestCase):
    def test_relative_links_lead_somewhere(self):
        broken = []
        for document in MARKDOWN:
            path = source(document)
            for line in prose_lines(path):
                for target in re.findall(r"\]\(([^)\s]+)\)", line):
                    if re.match(r"[a-z]+:", target):
                        continue
                    file_part, _, anchor = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                        if file_part else path
                    if not os.path.exists(linked):
                        broken.append("%s: %s (no such file)" % (document, target))
                    elif anchor and anchor not in anchors(linked):
                        broken.append("%s: %s (no such heading)" % (document, target))
        self.assertEqual(broken, [])


if __name__ == "__main__":
    check_support.main(ARGS, ["--source"])
