#!/usr/bin/env python3
"""Checks the release zip: one folder named like the zip, holding exactly the
given files, each the same bytes as the file that was built and tested. The
Windows read-me has CR LF line ends, and every file it names is in the zip.

    check_zip.py --zip ZIP --readme NAME MEMBER=FILE...

MEMBER is the file's path inside the zip's folder, with / between folders.
"""

import argparse
import os
import re
import sys
import zipfile


def readme_problems(name, text):
    """What is wrong with the Windows read-me, given its bytes."""
    problems = []
    if re.search(rb"(?<!\r)\n", text) or re.search(rb"\r(?!\n)", text):
        problems.append("%s: a line does not end in CR LF" % name)
    return problems


def named_documents(text):
    """The documents that the read-me names with a Windows path: docs\\x.md, LICENSE."""
    names = set(re.findall(r"\b(docs\\[\w.-]+\.md)\b", text))
    names.update(re.findall(r"\b(LICENSE)\b", text))
    return {name.replace("\\", "/") for name in names}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--readme", required=True, help="the read-me's name in the zip")
    parser.add_argument("members", nargs="+", help="MEMBER=FILE: what the zip must hold")
    args = parser.parse_args()

    folder = os.path.basename(args.zip)[:-len(".zip")]
    expected = {}
    for member in args.members:
        name, _, path = member.partition("=")
        expected[folder + "/" + name] = path
    problems = []
    with zipfile.ZipFile(args.zip) as archive:
        members = {i.filename: i for i in archive.infolist() if not i.is_dir()}
        for name in sorted(members):
            print("%s %d bytes" % (name, members[name].file_size))
        for name in sorted(set(expected) - set(members)):
            problems.append("missing " + name)
        for name in sorted(set(members) - set(expected)):
            problems.append("unexpected " + name)
        for name in sorted(set(expected) & set(members)):
            with open(expected[name], "rb") as built:
                if archive.read(name) != built.read():
                    problems.append("%s differs from %s" % (name, expected[name]))
        readme = folder + "/" + args.readme
        if readme in members:
            text = archive.read(readme)
            problems += readme_problems(args.readme, text)
            for document in sorted(named_documents(text.decode("utf-8"))):
                if folder + "/" + document not in members:
                    problems.append("%s names %s, which the zip does not hold"
                                    % (args.readme, document))
        else:
            problems.append("no read-me " + readme)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
