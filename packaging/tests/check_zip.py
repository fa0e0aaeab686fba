#!/usr/bin/env python3
"""Checks the release zip: one folder named like the zip, holding exactly the
given files, each the same bytes as the file that was built and tested. Every
text file has CR LF line ends, and every file the Windows read-me names is in
the zip. The members stand in name order, all with the time EPOCH and fixed
modes (the programs 0755, other files 0644), and their extra fields hold no
other time and no user but root.

    check_zip.py --zip ZIP --readme NAME --time EPOCH MEMBER=FILE...

MEMBER is the file's path inside the zip's folder, with / between folders.
"""

import argparse
import calendar
import os
import re
import struct
import sys
import time
import zipfile


def line_end_problems(name, text):
    """What is wrong with a text file's line ends, given its bytes."""
    problems = []
    if re.search(rb"(?<!\r)\n", text) or re.search(rb"\r(?!\n)", text):
        problems.append("%s: a line does not end in CR LF" % name)
    return problems


def extra_field_problems(info):
    """What in a member's extra fields tells other times than its own or the
    packer's user: only the extended timestamp (every time the member's) and
    the Unix owner (root) may stand there."""
    problems = []
    own_time = calendar.timegm(info.date_time + (0, 0, -1))
    extra = info.extra
    while extra:
        tag, size = struct.unpack("<HH", extra[:4])
        data, extra = extra[4:4 + size], extra[4 + size:]
        if tag == 0x5455:
            times = struct.unpack("<%dI" % ((size - 1) // 4), data[1:])
            if set(times) - {own_time}:
                problems.append("%s: times %s in the extra field, not the member's %d"
                                % (info.filename, times, own_time))
        elif tag == 0x7875:
            if data[2:2 + data[1]].strip(b"\0") or data[3 + data[1]:].strip(b"\0"):
                problems.append("%s: the extra field names an owner other than root"
                                % info.filename)
        else:
            problems.append("%s: extra field 0x%04x" % (info.filename, tag))
    return problems


def metadata_problems(infos, epoch):
    """What in the members' order, times, modes and extra fields would make
    two packings of the same files differ, or is not the source time
    `epoch` (as UTC, in a zip's steps of two seconds)."""
    problems = []
    names = [i.filename for i in infos]
    if names != sorted(names, key=lambda n: n.encode("utf-8")):
        problems.append("members are not in name order: %s" % names)
    expected_time = time.gmtime(epoch - epoch % 2)[:6]
    times = {i.date_time for i in infos}
    if times != {expected_time}:
        problems.append("members have the times %s, not %s" % (sorted(times), expected_time))
    for info in infos:
        mode = info.external_attr >> 16
        if info.is_dir():
            expected = 0o40755
        elif info.filename.lower().endswith(".exe"):
            expected = 0o100755
        else:
            expected = 0o100644
        if info.create_system != 3 or mode != expected:
            problems.append("%s: mode %o from system %d, expected %o from Unix"
                            % (info.filename, mode, info.create_system, expected))
        problems += extra_field_problems(info)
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
    parser.add_argument("--time", type=int, required=True,
                        help="the source time that every member must have")
    parser.add_argument("members", nargs="+", help="MEMBER=FILE: what the zip must hold")
    args = parser.parse_args()

    folder = os.path.basename(args.zip)[:-len(".zip")]
    expected = {}
    for member in args.members:
        name, _, path = member.partition("=")
        expected[folder + "/" + name] = path
    problems = []
    with zipfile.ZipFile(args.zip) as archive:
        problems += metadata_problems(archive.infolist(), args.time)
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
        for name in sorted(members):
            if not name.lower().endswith(".exe"):
                problems += line_end_problems(name, archive.read(name))
        readme = folder + "/" + args.readme
        if readme in members:
            text = archive.read(readme)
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
