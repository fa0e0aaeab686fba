"""Checks the release zip: one folder named like the zip, holding exactly the
given files, each the same bytes as the file that was built and tested.

Exits with 77 (skipped) when the zip has not been made in this build.
"""

import argparse
import os
import sys
import zipfile

SKIPPED = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("files", nargs="+", help="files that the zip must hold")
    args = parser.parse_args()

    if not os.path.exists(args.zip):
        print("%s not made; build the package target first" % args.zip)
        return SKIPPED

    folder = os.path.basename(args.zip)[:-len(".zip")]
    expected = {folder + "/" + os.path.basename(f): f for f in args.files}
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
                    problems.append("%s differs from %s: make the package again"
                                    % (name, expected[name]))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
