#!/usr/bin/env python3
"""Gives the release files bytes that follow from the source alone.

    reproducible.py epoch SOURCE_DIR
    reproducible.py repack --source SOURCE_DIR PACKAGE...

`epoch` prints the time that stands for the source: the committer time of
the checkout's last commit or, in a tree without .git (an unpacked source
archive), the time of the newest entry of packaging/linux/changelog.

`repack` rewrites each .zip and .deb in place. Every member gets that time,
fixed modes and owners, and its place in name order, whatever the folder,
user, umask, time zone, clock or file system of the build; the contents are
left as they are. SOURCE_DATE_EPOCH, when set, is the time used; without it
the source's time is, as `epoch` prints it.
"""

import argparse
import email.utils
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

CHANGELOG = os.path.join("packaging", "linux", "changelog")


def source_epoch(source):
    """The time of the source: its last commit, or its changelog's newest entry."""
    source = os.path.abspath(source)
    if os.path.exists(os.path.join(source, ".git")):
        # The checkout may belong to another user; reading one commit's time
        # runs nothing of the repository's own.
        result = subprocess.run(
            ["git", "-c", "safe.directory=" + source, "-C", source,
             "log", "-1", "--format=%ct"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 or not result.stdout.strip().isdigit():
            sys.exit("cannot read the time of the last commit in %s: %s"
                     % (source, result.stderr.strip()))
        return int(result.stdout.strip())
    with open(os.path.join(source, CHANGELOG), encoding="utf-8") as f:
        for line in f:
            # The trailer line of an entry: " -- Name <address>  date".
            match = re.match(r"^ -- .*?>  (.+)$", line)
            if match:
                return int(email.utils.parsedate_to_datetime(match.group(1)).timestamp())
    sys.exit("no dated entry in " + os.path.join(source, CHANGELOG))


def the_epoch(source):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value:
        if not value.isdigit():
            sys.exit("SOURCE_DATE_EPOCH is not a number of seconds: %r" % value)
        return int(value)
    return source_epoch(source)


def repack_zip(path, epoch):
    """Members in name order, each folder with an entry of its own; one time
    for all, as UTC, without the extra fields that hold further times and the
    packer's user; folders 0755, files 0644."""
    # A zip's time is a local date without a zone, from 1980 on, in steps
    # of two seconds.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        files = {i.filename: source.read(i) for i in source.infolist() if not i.is_dir()}
    names = set(files)
    for name in files:
        parts = name.split("/")[:-1]
        for n in range(1, len(parts) + 1):
            names.add("/".join(parts[:n]) + "/")
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)), suffix=".zip")
    os.close(fd)
    try:
        with zipfile.ZipFile(temporary, "w") as packed:
            for name in sorted(names, key=lambda n: n.encode("utf-8")):
                info = zipfile.ZipInfo(name, date_time)
                info.create_system = 3  # Unix, so that the modes are read
                if name.endswith("/"):
                    info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                    packed.writestr(info, b"")
                else:
                    info.external_attr = (stat.S_IFREG | 0o644) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    packed.writestr(info, files[name], compresslevel=9)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def installed_size(root):
    """Installed-Size in KiB as dpkg computes it: each regular file and
    symbolic link its size rounded up to whole KiB (a file with several
    links once), every other entry, folders included, 1."""
    total = 0
    seen = set()
    for folder, folders, files in os.walk(root):
        total += 1  # the folder itself
        for name in files + [d for d in folders if os.path.islink(os.path.join(folder, d))]:
            info = os.lstat(os.path.join(folder, name))
            if stat.S_ISREG(info.st_mode) or stat.S_ISLNK(info.st_mode):
                if info.st_nlink > 1:
                    if (info.st_dev, info.st_ino) in seen:
                        continue
                    seen.add((info.st_dev, info.st_ino))
                total += math.ceil(info.st_size / 1024)
            else:
                total += 1
    return total


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kwargs)
    if result.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(command), result.stdout, result.stderr))
    return result.stdout


def repack_deb(path, epoch):
    """Unpacks the package and builds it again from the same files: folders
    and files with any execute bit 0755, other files 0644, every entry of
    the epoch's time and owned by root, in name order; Installed-Size from
    the files' sizes rather than the disk space that this file system gave
    them."""
    work = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(path)), prefix=".repack-")
    try:
        root = os.path.join(work, "root")
        run(["dpkg-deb", "--raw-extract", path, root])
        control_dir = os.path.join(root, "DEBIAN")
        data_entries = []
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                data_entries.append(os.path.join(folder, name))
        for entry in data_entries + [root]:
            info = os.lstat(entry)
            if stat.S_ISLNK(info.st_mode):
                continue
            if stat.S_ISDIR(info.st_mode):
                os.chmod(entry, 0o755)
            elif info.st_mode & 0o111:
                os.chmod(entry, 0o755)
            else:
                os.chmod(entry, 0o644)
        # The checksums file lists the files in name order.
        md5sums = os.path.join(control_dir, "md5sums")
        if os.path.exists(md5sums):
            with open(md5sums, encoding="utf-8") as f:
                lines = sorted(f.read().splitlines(), key=lambda l: l[34:].encode("utf-8"))
            with open(md5sums, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
        # The data's size, without the control files.
        os.rename(control_dir, os.path.join(work, "DEBIAN"))
        size = installed_size(root)
        os.rename(os.path.join(work, "DEBIAN"), control_dir)
        control = os.path.join(control_dir, "control")
        with open(control, encoding="utf-8") as f:
            text = f.read()
        text, count = re.subn(r"(?m)^Installed-Size:.*$", "Installed-Size: %d" % size, text)
        if count == 0:
            text = text.rstrip("\n") + "\nInstalled-Size: %d\n" % size
        with open(control, "w", encoding="utf-8") as f:
            f.write(text)
        for entry in data_entries + [root]:
            os.utime(entry, (epoch, epoch), follow_symlinks=False)
        rebuilt = os.path.join(work, "rebuilt.deb")
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        run(["dpkg-deb", "--root-owner-group", "-Zxz", "--threads-max=1", "--build", root,
             rebuilt], env=environment)
        os.chmod(rebuilt, 0o644)
        os.replace(rebuilt, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    epoch_command = commands.add_parser("epoch")
    epoch_command.add_argument("source")
    repack_command = commands.add_parser("repack")
    repack_command.add_argument("--source", required=True)
    repack_command.add_argument("packages", nargs="+")
    args = parser.parse_args()

    if args.command == "epoch":
        print(source_epoch(args.source))
        return 0
    epoch = the_epoch(args.source)
    for package in args.packages:
        if package.endswith(".zip"):
            repack_zip(package, epoch)
        elif package.endswith(".deb"):
            repack_deb(package, epoch)
        else:
            sys.exit("not a .zip or .deb: " + package)
    return 0


if __name__ == "__main__":
    sys.exit(main())
