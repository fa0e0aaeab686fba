#!/usr/bin/env python3
"""Makes the Debian package from the build and checks it as a user would get it.

    check_package.py --build DIR --version VERSION --examples DIR --work DIR

Packs the build with cpack into WORK under umask 002 with a SOURCE_DATE_EPOCH
of the caller's (the build's own package is left alone), checks the file
name, the control fields and the file list with their modes and owners, that
every time in the package is the caller's, runs lintian --pedantic (any tag at
pedantic level or above fails), checks that the program of a release build
is hardened and needs the C library alone (other builds, sanitized ones say,
link what they need), unpacks the package with dpkg -x and extracts the sample
with the unpacked ixd, and compares `cmake --install --strip` with it.
"""
import argparse
import datetime
import gzip
import io
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

# The helpers that the Python tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
import check_support  # noqa: E402
from check_support import need_tool  # noqa: E402

ARGS = argparse.Namespace()
# Not the source's time, nor one that a zone could shift to a whole day.
CALLERS_TIME = 1234567890

# Path in the package: mode.
PACKAGE_FILES = {
    "usr/bin/ixd": 0o755,
    "usr/share/man/man1/ixd.1.gz": 0o644,
    "usr/share/bash-completion/completions/ixd": 0o644,
    "usr/share/doc/ixd/copyright": 0o644,
    "usr/share/doc/ixd/changelog.gz": 0o644,
}


def run(command, **kwargs):
    """Runs a command to its end and returns its result; output as text."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=600, **kwargs)


def files_under(root):
    """Relative path of every file under root: its bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def setUpModule():
    global PACKAGE, ARCH, UNPACKED
    global EPOCH
    for tool in ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "dpkg-parsechangelog", "lintian", "file",
                 "readelf"):
        need_tool(tool)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    packed = os.path.join(ARGS.work, "pack")
    # Under umask 002 the folders that cpack makes are group-writable; the
    # package must not show it.
    # A SOURCE_DATE_EPOCH that the caller sets is every time in the package.
    EPOCH = CALLERS_TIME
    result = run([ARGS.cpack, "--config",
                  os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", packed],
                 preexec_fn=lambda: os.umask(0o002),
                 env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
    if result.returncode != 0:
        sys.exit("cpack failed:\n" + result.stdout + result.stderr)
    debs = [n for n in os.listdir(packed) if n.endswith(".deb")]
    if len(debs) != 1:
        sys.exit("expected one package in %s, found %s" % (packed, debs))
    PACKAGE = os.path.join(packed, debs[0])
    ARCH = run(["dpkg", "--print-architecture"]).stdout.strip()
    UNPACKED = os.path.join(ARGS.work, "root")
    result = run(["dpkg", "-x", PACKAGE, UNPACKED])
    if result.returncode != 0:
        sys.exit("dpkg -x failed:\n" + result.stderr)


class Package(unittest.TestCase):
    maxDiff = None

    def test_file_name_and_fields(self):
        self.assertEqual(os.path.basename(PACKAGE), "ixd_%s_%s.deb" % (ARGS.version, ARCH))
        fields = {}
        for field in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Section",
                      "Priority", "Description"):
            fields[field] = run(["dpkg-deb", "-f", PACKAGE, field]).stdout.strip()
        self.assertEqual(fields["Package"], "ixd")
        self.assertEqual(fields["Version"], ARGS.version)
        self.assertEqual(fields["Architecture"], ARCH)
        if ARGS.build_type == "release":
            # Computed from the program, which links the C++ runtime in.
            self.assertRegex(fields["Depends"], r"^libc6 \(>= [0-9.]+\)$")
        else:
            self.assertRegex(fields["Depends"], r"(^|, )libc6 \(>= [0-9.]+\)")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        self.assertTrue(fields["Section"] and fields["Priority"], fields)
        for line in fields["Description"].splitlines():
            self.assertLessEqual(len(line), 80, line)

    def test_installed_size_counts_file_sizes(self):
        # Each file its size in whole KiB rounded up, each folder 1: the same
        # on every file system.
        expected = 0
        for folder, _, names in os.walk(UNPACKED):
            expected += 1
            for name in names:
                expected += math.ceil(os.lstat(os.path.join(folder, name)).st_size / 1024)
        got = run(["dpkg-deb", "-f", PACKAGE, "Installed-Size"]).stdout.strip()
        self.assertEqual(got, str(expected))

    def test_only_the_program_and_its_documents(self):
        listing = run(["dpkg-deb", "-c", PACKAGE]).stdout.splitlines()
        files = {}
        time = datetime.datetime.fromtimestamp(EPOCH, datetime.timezone.utc)
        for line in listing:
            mode, owner, _, day, minute, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            # dpkg-deb shows the time in the local zone.
            local = time.astimezone().strftime("%Y-%m-%d %H:%M")
            self.assertEqual(day + " " + minute, local, line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[path[len("./"):]] = mode
        expected = {path: stat.filemode(stat.S_IFREG | mode)
                    for path, mode in PACKAGE_FILES.items()}
        self.assertEqual(files, expected)

    def test_every_time_is_the_source_time(self):
        # The ar members, then each entry of the control and data archives.
        with open(PACKAGE, "rb") as f:
            deb = f.read()
        self.assertEqual(deb[:8], b"!<arch>\n")
        position, times = 8, {}
        while position < len(deb):
            header = deb[position:position + 60]
            name, size = header[:16].decode().strip(), int(header[48:58])
            times[name] = int(header[16:28])
            if name.startswith(("control.tar", "data.tar")):
                member = deb[position + 60:position + 60 + size]
                with tarfile.open(fileobj=io.BytesIO(member)) as archive:
                    for entry in archive:
                        times[name + ":" + entry.name] = entry.mtime
            position += 60 + size + size % 2
        self.assertEqual({name: t for name, t in times.items() if t != EPOCH}, {})
        self.assertGreater(len(times), len(PACKAGE_FILES) + 3)

    def test_lintian_pedantic_reports_nothing(self):
        # lintian leaves files in its temporary folder: one in the work folder.
        temporary = os.path.join(ARGS.work, "lintian-tmp")
        os.makedirs(temporary, exist_ok=True)
        result = run(["lintian", "--pedantic", "--fail-on", "error,warning,pedantic",
                      "--display-info", PACKAGE], env=dict(os.environ, TMPDIR=temporary))
        print(result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotRegex(result.stdout, r"(?m)^[EWP]: ")

    def test_program_is_hardened_and_needs_the_c_library_alone(self):
        if ARGS.build_type != "release":
            self.skipTest("hardened and linked for the package in release builds only")
        program = os.path.join(UNPACKED, "usr/bin/ixd")
        dynamic = run(["readelf", "-W", "-d", program]).stdout
        self.assertEqual(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic),
                         ["libc.so.6"])
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s+Flags:.*\bNOW\b")
        self.assertIn("GNU_RELRO", run(["readelf", "-W", "-l", program]).stdout)
        # Buffer sizes known at compile time are checked at run time.
        self.assertRegex(run(["readelf", "-W", "--dyn-syms", program]).stdout, r"__\w+_chk@")
        # Debian's own check of a hardened program: position independent,
        # stack protected, fortified, read-only relocations, bound at start,
        # stack clash protected. Its control-flow line wants a CET note that
        # no Debian 12 program gets (the C library's start files carry
        # none); the branch targets in the code are looked for instead, at
        # the start of main in the build's program, which the package's is
        # a stripped copy of (the start files have their own).
        result = run([need_tool("hardening-check"), "--nocfprotection", program])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        if ARCH == "amd64":
            code = run([need_tool("objdump"), "-d", "--no-show-raw-insn", "--disassemble=main",
                        os.path.join(ARGS.build, "bin", "ixd")]).stdout
            first = re.search(r"<main>:\n\s*[0-9a-f]+:\s*(\S+)", code)
            self.assertEqual(first and first.group(1), "endbr64",
                             "main begins with no branch target mark: built without "
                             "-fcf-protection\n" + code[-400:])

    def test_unpacked_program_extracts_the_sample(self):
        program = os.path.join(UNPACKED, "usr/bin/ixd")
        self.assertIn(", stripped", run(["file", "-L", program]).stdout)
        with tempfile.TemporaryDirectory(dir=ARGS.work) as cwd:
            result = subprocess.run([program, os.path.join(ARGS.examples, "sample.pdf"), "/NOASK"],
                                    cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=60, start_new_session=True)
            self.assertEqual(result.returncode, 0, result)
            self.assertIn(b"\n Files extracted 2\n", result.stdout)
            self.assertEqual(result.stderr, b"")
            got = files_under(os.path.join(cwd, "PDF_to_JPG_files"))
        expected = {}
        for number in (0, 1):
            with open(os.path.join(ARGS.examples, "sample-%d.jpg" % (number + 1)), "rb") as f:
                expected["page%04d.jpg" % number] = f.read()
        self.assertEqual(got, expected)

    def test_bash_completes_pdf_files_and_the_switches(self):
        # bash-completion loads the package's file when ixd is first
        # completed; its data folders name the unpacked package's.
        loader = "/usr/share/bash-completion/bash_completion"
        if not os.path.exists(loader):
            self.fail("%s not found: install bash-completion" % loader)
        with tempfile.TemporaryDirectory(dir=ARGS.work) as cwd:
            for name in ("a.pdf", "B.PDF", "with space.pdf", "notes.txt"):
                open(os.path.join(cwd, name), "w").close()
            os.mkdir(os.path.join(cwd, "sub"))
            # The words before the cursor, the word at it: the completions.
            cases = [
                ((), "", ["B.PDF", "a.pdf", "sub", "with space.pdf"]),
                ((), "w", ["with space.pdf"]),
                ((), "--", ["--help", "--version"]),
                (("a.pdf",), "/", ["/NOASK"]),
                (("a.pdf",), "", ["/NOASK"]),
                (("--help",), "", []),
                (("a.pdf", "/NOASK"), "", []),
            ]
            script = ['. %s' % loader, '__load_completion ixd || exit 3',
                      'function=$(complete -p ixd | sed "s/.*-F \\([^ ]*\\) .*/\\1/")']
            for before, current, _ in cases:
                words = " ".join("'%s'" % w for w in ("ixd",) + before + (current,))
                script += ['COMP_WORDS=(%s); COMP_CWORD=%d' % (words, len(before) + 1),
                           '"$function" ixd "${COMP_WORDS[COMP_CWORD]}"',
                           'printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd "|"']
            result = run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)], cwd=cwd,
                         env=dict(os.environ, HOME=cwd,
                                  XDG_DATA_DIRS=os.path.join(UNPACKED, "usr/share")))
        self.assertEqual(result.returncode, 0, result.stderr)
        got = result.stdout.splitlines()
        for (before, current, expected), line in zip(cases, got):
            with self.subTest(words=before + (current,)):
                self.assertEqual(line.split("|") if line else [], expected)
        self.assertEqual(len(got), len(cases), result.stdout)

    def test_copyright_holds_the_license(self):
        with open(os.path.join(UNPACKED, "usr/share/doc/ixd/copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright, r"\nFiles: \*\nCopyright: [0-9]{4} \S.*\nLicense: Expat\n")
        # The stand-alone license paragraph, unfolded, is the LICENSE's text.
        paragraph = copyright.split("\nLicense: Expat\n")[-1]
        text = "\n".join("" if line == " ." else line[1:] for line in paragraph.splitlines())
        with open(os.path.join(ARGS.source, "LICENSE")) as f:
            license_text = f.read()
        self.assertGreater(len(text), 900)
        self.assertIn(text.strip() + "\n", license_text)

    def test_changelog_names_this_version(self):
        with gzip.open(os.path.join(UNPACKED, "usr/share/doc/ixd/changelog.gz"), "rb") as f:
            changelog = f.read()
        with tempfile.NamedTemporaryFile(dir=ARGS.work) as plain:
            plain.write(changelog)
            plain.flush()
            for field, value in (("Source", "ixd"), ("Version", ARGS.version)):
                got = run(["dpkg-parsechangelog", "-l", plain.name, "-S", field])
                self.assertEqual(got.stdout.strip(), value, got.stderr)

    def test_cmake_install_puts_the_same_files(self):
        prefix = os.path.join(ARGS.work, "prefix")
        result = run([ARGS.cmake, "--install", ARGS.build, "--prefix", prefix, "--strip"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = files_under(prefix)
        packed = {os.path.relpath(path, "usr"): data
                  for path, data in files_under(UNPACKED).items()}
        self.assertEqual(sorted(installed), sorted(packed))
        for path in packed:
            self.assertTrue(installed[path] == packed[path], path + " differs")


if __name__ == "__main__":
    check_support.main(ARGS, ["--build", "--source", "--version", "--examples", "--work", "--cmake",
                              "--cpack"], {"--build-type": ("release", "other")})
