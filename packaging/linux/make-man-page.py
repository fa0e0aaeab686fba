#!/usr/bin/env python3
"""Makes the man page packaging/linux/ixd.1 from packaging/linux/ixd.1.md.

    make-man-page.py           writes packaging/linux/ixd.1
    make-man-page.py --check   fails, with the difference, where ixd.1 is not
                               what the sources give

The synopsis, the options, the exit statuses and the batch example are taken
from docs/ixd.md (each line `<!-- from docs/ixd.md: MARKER -->` of the source
stands for the part that docs/ixd.md marks so), the version from
CMakeLists.txt; pandoc turns the whole into troff. The page is committed, so
that a build needs neither pandoc nor Python to install it.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from doc_blocks import marked_block, marked_table  # noqa: E402

SOURCE = os.path.join(HERE, "ixd.1.md")
PAGE = os.path.join(HERE, "ixd.1")
REFERENCE = os.path.join(ROOT, "docs", "ixd.md")
# Markdown's typographic quotes and dashes would turn "--help" into an en dash.
PANDOC = ["pandoc", "--standalone", "--from", "markdown-smart", "--to", "man"]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\([^)]*\bVERSION\s+([0-9.]+)", f.read())
    if not match:
        sys.exit("no project version in CMakeLists.txt")
    return match.group(1)


def bold_code(text):
    """A table cell of docs/ixd.md with its code spans in bold, as man pages
    show literal text."""
    return re.sub(r"`([^`]+)`", r"**\1**", text)


def sentence(text):
    text = text.strip()
    return text[0].upper() + text[1:] + ("" if text.endswith(".") else ".")


def synopsis():
    """Each synopsis line as a line of a line block: the program and the
    switches in bold, the operand in italics."""
    lines = []
    for line in marked_block(REFERENCE, "ixd synopsis").splitlines():
        words = []
        for token in re.findall(r"[\[\]|]|[^\s\[\]|]+", line):
            if token in "[]|":
                words.append("\\" + token)
            elif re.fullmatch(r"[a-z]+(_[a-z]+)+", token):
                words.append("*%s*" % token)
            else:
                words.append("**%s**" % token)
        # Brackets stand close to what they hold, as the reference writes them.
        text = " ".join(words).replace("\\[ ", "\\[").replace(" \\]", "\\]")
        lines.append("| " + text)
    return "\n".join(lines)


def options():
    entries = []
    for switches, where, what in marked_table(REFERENCE, "ixd options"):
        entries.append("%s\n:   Given as %s: %s\n" % (
            bold_code(switches), where, bold_code(what).rstrip(".") + "."))
    return "\n".join(entries).rstrip("\n")


def exit_statuses():
    entries = []
    for code, meaning, _ in marked_table(REFERENCE, "ixd exit codes"):
        entries.append("**%s**\n:   %s\n" % (code, sentence(bold_code(meaning))))
    return "\n".join(entries).rstrip("\n")


def recipe(name):
    return "```\n" + marked_block(REFERENCE, "recipe: " + name) + "```"


def markdown():
    parts = {"ixd synopsis": synopsis, "ixd options": options, "ixd exit codes": exit_statuses,
             "recipe: sh": lambda: recipe("sh")}
    with open(SOURCE, encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", project_version())

    def insert(match):
        if match.group(1) not in parts:
            sys.exit("%s: no part %r in docs/ixd.md" % (SOURCE, match.group(1)))
        return parts[match.group(1)]()
    return re.sub(r"(?m)^<!-- from docs/ixd\.md: (.+) -->$", insert, text)


def troff():
    try:
        result = subprocess.run(PANDOC, input=markdown(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    except FileNotFoundError:
        sys.exit("pandoc not found: install pandoc (apt-get install pandoc)")
    if result.returncode != 0 or result.stderr:
        sys.exit("pandoc failed:\n" + result.stderr)
    return result.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    page = troff()
    if not args.check:
        with open(PAGE, "w", encoding="utf-8") as f:
            f.write(page)
        return 0
    with open(PAGE, encoding="utf-8") as f:
        committed = f.read()
    if committed != page:
        sys.stdout.writelines(difflib.unified_diff(
            committed.splitlines(True), page.splitlines(True), "ixd.1 (committed)",
            "ixd.1 (from the sources)"))
        print("packaging/linux/ixd.1 is not what its sources give; "
              "run python3 packaging/linux/make-man-page.py")
        # The first line names the pandoc that made the page; another version
        # writes other troff from the same sources.
        if committed.partition("\n")[0] != page.partition("\n")[0]:
            print("(the committed page was made by another pandoc: %s)"
                  % committed.partition("\n")[0])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
