#!/usr/bin/env python3
"""End-to-end tests of the ixd program.

    ixd_e2e.py --ixd PROGRAM [--ixd-legacy PROGRAM] --ixd-version VERSION
               --make-jpeg SCRIPT --work DIR GROUP [TEST...]

Runs the real program (under $WINE when that variable is set) in fresh
directories below DIR. GROUP picks one test class: console, writers, faults,
extremes, shell, large, pause or names. Fixtures are made here: JPEG files by make-jpeg.py,
PDFs by img2pdf, reportlab and mutool, or as a few literal bytes.
"""
import argparse
import base64
import fcntl
import os
import pty
import re
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from typing import Callable, NamedTuple, Optional

IXD = ""
# The same program without the UTF-8 code page in its manifest (Windows only).
IXD_LEGACY = ""
MAKE_JPEG = ""
WORK = ""
VERSION = ""
WINE = os.environ.get("WINE", "").split()
UNDER_WINE = bool(WINE)
# Debian's interpreter, which has reportlab; the one running this script may not.
DEBIAN_PYTHON = "/usr/bin/python3"
# A Wine process needs a moment to start; a native one hardly any.
SETTLE = 4.0 if UNDER_WINE else 1.0

USAGE = ("\nPDF to JPG - split PDF file to separate JPG files\n\n"
         "ixd pdf_file_name [/NOASK]\nExample: ixd test.pdf\n"
         "Result will appear in PDF_to_JPG_files subdirectory \n"
         "     as a set of PageXXXX.jpg files where XXXX starts from 0000\n"
         "Switch /NOASK skips warning (not error) messages and final message \n"
         "     without pressing any key\n\n"
         "Press any key to continue\n")
# Asked for, the usage text comes without its pause.
HELP = USAGE[:-len("Press any key to continue\n")]
DIRECTORY_EXISTS = ("IXD ERROR     Could not create directory PDF_to_JPG_files. (Already exists?)\n"
                    "Press any key to continue \n")
DIRECTORY_NOT_ENTERED = ("IXD ERROR     Could not enter directory PDF_to_JPG_files\n"
                         "Press any key to continue \n")


def open_error(name):
    return "\nIXD ERROR     Error opening input PDF %s\nPress any key to continue\n" % name


def read_error(name):
    return "\nIXD ERROR     Error reading input PDF %s\nPress any key to continue\n" % name


def create_error(name):
    return "\nIXD ERROR     Can not create output file %s\nPress any key to continue\n" % name


def write_error(name):
    return "\nIXD ERROR     Can not write output file %s\nPress any key to continue\n" % name


def warning(declared, written, name):
    return ("\nIXD WARNING     %d bytes in Length parameter and %d bytes written to file %s\n"
            "Press any key to continue\n" % (declared, written, name))


def summary(bytes_read, files):
    return "\n Bytes read %d\n Files extracted %d\nPress any key to continue\n" % (bytes_read, files)


def progress(bytes_read, files):
    return "%10d bytes read                    %4d files completed\r" % (bytes_read, files)


def console_bytes(text):
    """What redirected standard output holds: CR LF line ends on Windows."""
    return text.replace("\n", "\r\n" if UNDER_WINE else "\n").encode("utf-8")


def image_object(number, data, length=None):
    length = len(data) if length is None else length
    return (b"%d 0 obj\n<</Filter /DCTDecode /Length %d>>\nstream\n" % (number, length) + data +
            b"\nendstream\nendobj\n")


def image_pdf(images, declared=None):
    """A minimal PDF-like file: one /DCTDecode stream per entry of images."""
    parts = [b"%PDF-1.4\n"]
    for number, data in enumerate(images, 1):
        length = len(data) if declared is None else declared[number - 1]
        parts.append(b"%d 0 obj\n<</Type /XObject /Subtype /Image /Filter /DCTDecode /Length %d>>\n"
                     b"stream\n" % (number, length) + data + b"\nendstream\nendobj\n")
    parts.append(b"trailer\n<</Size %d>>\n%%%%EOF\n" % (len(images) + 1))
    return b"".join(parts)


def expected_scan_output(pdf, images):
    """The console text of a run over pdf that extracts images, in order, with
    no length warning: progress lines, summary. An image is counted when the
    first byte of the end keyword right after its data reaches the front of
    the 20-byte window, that is once 19 more bytes have been read."""
    counted_at = []
    offset = 0
    for data in images:
        start = pdf.index(data, offset)
        end = start + len(data)
        assert pdf[end:end + 11].lstrip(b"\r\n").startswith(b"endstream"), "fixture"
        counted_at.append(end + 20)
        offset = end
    text = "\n"
    for n in range(100000, len(pdf) + 1, 100000):
        text += progress(n, sum(1 for c in counted_at if c < n))
    return text + summary(len(pdf), len(images))


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def output_files(cwd):
    """Contents of PDF_to_JPG_files in name order, or None when it is missing."""
    out = os.path.join(cwd, "PDF_to_JPG_files")
    if not os.path.isdir(out):
        return None
    return {name: read_file(os.path.join(out, name)) for name in sorted(os.listdir(out))}


def page_names(count):
    return ["page%04d.jpg" % i for i in range(count)]


_jpeg_cache = {}


def make_jpeg(width, height, seed):
    key = (width, height, seed)
    if key not in _jpeg_cache:
        path = os.path.join(WORK, "jpeg-%dx%d-%d.jpg" % key)
        if not os.path.exists(path):
            subprocess.run([sys.executable, MAKE_JPEG, str(width), str(height), str(seed), path],
                           check=True, timeout=120)
        _jpeg_cache[key] = path
    return _jpeg_cache[key]


def run_ixd(args, cwd, timeout=None, program=None, **popen):
    """Runs ixd (or program) with standard input and output redirected and
    no console, so every pause returns at once. Returns (exit code, standard
    output). The time limit leaves room for Wine on a busy machine; a run
    that hangs still fails."""
    if timeout is None:
        timeout = 180 if UNDER_WINE else 60
    result = subprocess.run(WINE + [program or IXD] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                            start_new_session=True, **popen)
    if not UNDER_WINE:
        assert result.stderr == b"", result.stderr
    return result.returncode, result.stdout


def ensure_wineserver():
    """Starts the prefix's wineserver ahead of a run under a resource limit,
    so that the limit binds the program and not the server. It ends by itself
    a few seconds after its last client. It fails, harmlessly, when the
    server runs already."""
    if UNDER_WINE:
        subprocess.run(["wineserver", "-p10"], timeout=60, stderr=subprocess.DEVNULL)


# Under Wine a file size limit stands for a full disk, which is how Windows
# fails a write. SIGXFSZ would end Wine's own process before ixd.exe saw the
# failed write, and no Windows program can handle a Unix signal; natively the
# program meets the limit with the shell's default disposition.
WINE_IGNORES_XFSZ = "trap '' XFSZ\n" if UNDER_WINE else ""


def limit_file_size(size):
    """What "ulimit -f" does before the program starts (size in bytes)."""
    def apply():
        if UNDER_WINE:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


def run_shell(script, cwd, timeout=None):
    """Runs script with sh, where "ixd" starts the program (under Wine when
    needed) as a command typed at a shell prompt would. Returns (exit code,
    standard output)."""
    if timeout is None:
        timeout = 180 if UNDER_WINE else 60
    prelude = 'ixd() { %s "$IXD" "$@"; }\n' % " ".join(shlex.quote(word) for word in WINE)
    result = subprocess.run(["sh", "-c", prelude + script], cwd=cwd, env=dict(os.environ, IXD=IXD),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout, start_new_session=True)
    if not UNDER_WINE:
        assert result.stderr == b"", result.stderr
    return result.returncode, result.stdout


def sparse_file(path, size, pieces):
    """A file of size bytes holding each (offset, data) of pieces, zero
    bytes elsewhere; the zeros take no disk space."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)


class IxdTestCase(unittest.TestCase):
    maxDiff = None

    def assertRun(self, args, cwd, code, text, **kwargs):
        got_code, got = run_ixd(args, cwd, **kwargs)
        self.assertEqual(got, console_bytes(text), args)
        self.assertEqual(got_code, code, args)


class Console(IxdTestCase):
    """Messages byte for byte, exit codes and the command line."""

    def test_usage_without_arguments(self):
        cwd = fresh_dir("usage")
        self.assertRun([], cwd, 0, USAGE)
        self.assertIsNone(output_files(cwd))

    def test_help_and_version(self):
        cwd = fresh_dir("help")
        for args, text in [(["/?"], HELP), (["-h"], HELP), (["--help"], HELP),
                           (["--version"], "ixd %s\n" % VERSION)]:
            with self.subTest(args=args):
                self.assertRun(args, cwd, 0, text)
                self.assertEqual(os.listdir(cwd), [])

    def test_input_that_cannot_be_opened(self):
        cwd = fresh_dir("missing")
        write_file(os.path.join(cwd, "a.pdf"), image_pdf([b"AAAA"]))
        write_file(os.path.join(cwd, "b.pdf"), image_pdf([b"BBBB"]))
        # "*.pdf" reaches the program unexpanded and names no file; a first
        # argument that looks like a switch but is none is a file name.
        for args in (["missing.pdf"], ["missing.pdf", "/NOASK"], ["*.pdf"], ["-x.pdf"]):
            with self.subTest(args=args):
                self.assertRun(args, cwd, 1, open_error(args[0]))
                self.assertIsNone(output_files(cwd))

    def test_existing_output_directory_is_left_untouched(self):
        cwd = fresh_dir("exists")
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf([b"NEW!"]))
        out = os.path.join(cwd, "PDF_to_JPG_files")
        os.mkdir(out)
        write_file(os.path.join(out, "page0000.jpg"), b"old")
        before = os.stat(out).st_mtime_ns
        for args in (["doc.pdf"], ["doc.pdf", "/NOASK"]):
            self.assertRun(args, cwd, 2, DIRECTORY_EXISTS)
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"old"})
        self.assertEqual(os.stat(out).st_mtime_ns, before)

    def test_second_run_in_the_same_directory_fails(self):
        cwd = fresh_dir("rerun")
        pdf = image_pdf([b"\xff\xd8ab\xff\xd9"])
        write_file(os.path.join(cwd, "doc.pdf"), pdf)
        self.assertRun(["doc.pdf", "/NOASK"], cwd, 0, "\n" + summary(len(pdf), 1))
        self.assertRun(["doc.pdf", "/NOASK"], cwd, 2, DIRECTORY_EXISTS)
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"\xff\xd8ab\xff\xd9"})

    def test_quoted_name_with_blanks_and_switch_variants(self):
        images = [b"\xff\xd8one\xff\xd9", b"\xff\xd8two\xff\xd9"]
        pdf = image_pdf(images)
        # The switch changes only the pauses; the printed text is the same.
        for args in (["my doc.pdf"], ["my doc.pdf", "/NOASK"], ["my doc.pdf", "/noask"],
                     ["my doc.pdf", "extra", "/NOASK"], ["my doc.pdf", "x/NOASKy"]):
            with self.subTest(args=args):
                cwd = fresh_dir("blanks")
                write_file(os.path.join(cwd, "my doc.pdf"), pdf)
                self.assertRun(args, cwd, 0, "\n" + summary(len(pdf), 2))
                self.assertEqual(list(output_files(cwd).values()), images)

    def test_relative_input_name_is_taken_from_the_starting_directory(self):
        cwd = fresh_dir("relative")
        os.mkdir(os.path.join(cwd, "in"))
        pdf = image_pdf([b"DATA"])
        write_file(os.path.join(cwd, "in", "doc.pdf"), pdf)
        name = "in\\doc.pdf" if UNDER_WINE else "in/doc.pdf"
        self.assertRun([name], cwd, 0, "\n" + summary(len(pdf), 1))

    def test_length_warnings(self):
        cwd = fresh_dir("warnings")
        pdf = image_pdf([b"abcd", b"efghij"], declared=[5, 6])
        write_file(os.path.join(cwd, "doc.pdf"), pdf)
        self.assertRun(["doc.pdf", "/NOASK"], cwd, 0,
                       "\n" + warning(5, 4, "page0000.jpg") + summary(len(pdf), 2))
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"abcd", "page0001.jpg": b"efghij"})

    def test_directory_as_input(self):
        cwd = fresh_dir("dirinput")
        os.mkdir(os.path.join(cwd, "folder.pdf"))
        if UNDER_WINE:
            # Windows cannot open a directory as a file.
            self.assertRun(["folder.pdf"], cwd, 1, open_error("folder.pdf"))
            self.assertIsNone(output_files(cwd))
        else:
            # Linux opens it and then fails to read: an error, not an empty scan.
            self.assertRun(["folder.pdf"], cwd, 1, "\n" + read_error("folder.pdf"))
            self.assertEqual(output_files(cwd), {})


    def test_input_that_is_not_a_file_on_disk(self):
        # Windows opens a device for a device name, with any extension and
        # in any folder, though a file of that name stands there; reading
        # AUX or COM1 may wait for ever, NUL reads as empty. A pipe may never
        # end either. ixd.exe takes only a file on disk; natively a FIFO is
        # read like a file, as a pipe from another program may be.
        cwd = fresh_dir("devices")
        pdf = image_pdf([b"REAL"])
        write_file(os.path.join(cwd, "nul.pdf"), pdf)
        os.mkfifo(os.path.join(cwd, "pipe.pdf"))
        if UNDER_WINE:
            for name in ("nul.pdf", "aux.pdf", "com1.pdf", "NUL", "sub\\con.pdf", "pipe.pdf"):
                with self.subTest(name):
                    self.assertRun([name, "/NOASK"], cwd, 1, open_error(name))
                    self.assertIsNone(output_files(cwd))
            return
        self.assertRun(["nul.pdf", "/NOASK"], cwd, 0, "\n" + summary(len(pdf), 1))
        shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"))
        writer = threading.Thread(target=write_file, args=(os.path.join(cwd, "pipe.pdf"), pdf))
        writer.start()
        self.assertRun(["pipe.pdf", "/NOASK"], cwd, 0, "\n" + summary(len(pdf), 1))
        writer.join(60)
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"REAL"})


class Writers(IxdTestCase):
    """PDFs from third-party writers: the files extracted are the JPEG files
    that went in, and what poppler's and MuPDF's tools extract."""

    @classmethod
    def setUpClass(cls):
        # A tiny image, a middle one, and one larger than the scanner's
        # 256 KiB read block, so that an image crosses a block boundary.
        cls.jpegs = [make_jpeg(40, 30, 4), make_jpeg(300, 200, 5), make_jpeg(1300, 1000, 6)]
        cls.jpeg_bytes = [read_file(p) for p in cls.jpegs]
        assert len(cls.jpeg_bytes[2]) > 300000, len(cls.jpeg_bytes[2])

    def check_pdf(self, name, pdf_path, expected, cwd):
        """Runs ixd on pdf_path and compares console and files with expected,
        the raw stream contents in file order."""
        pdf = read_file(pdf_path)
        self.assertRun([os.path.basename(pdf_path), "/NOASK"], cwd, 0,
                       expected_scan_output(pdf, expected))
        files = output_files(cwd)
        self.assertEqual(list(files), page_names(len(expected)), name)
        self.assertEqual(list(files.values()), expected, name)
        return files

    def reference_tools_agree(self, pdf_path, extracted):
        """pdfimages -j and mutool extract give the JPEG files that ixd
        extracted, in their own order."""
        ref = fresh_dir("reference")
        subprocess.run(["pdfimages", "-j", pdf_path, os.path.join(ref, "img")], check=True,
                       timeout=120)
        got = sorted(read_file(os.path.join(ref, n)) for n in os.listdir(ref))
        self.assertEqual(got, sorted(extracted), "pdfimages")
        ref = fresh_dir("reference")
        subprocess.run(["mutool", "extract", pdf_path], cwd=ref, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = sorted(read_file(os.path.join(ref, n)) for n in os.listdir(ref) if n.endswith(".jpg"))
        self.assertEqual(got, sorted(extracted), "mutool extract")

    def test_img2pdf(self):
        cwd = fresh_dir("img2pdf")
        pdf_path = os.path.join(cwd, "img2pdf.pdf")
        subprocess.run(["img2pdf", "--producer", "", "--creationdate", "", "--moddate", ""]
                       + self.jpegs + ["-o", pdf_path], check=True, timeout=120)
        files = self.check_pdf("img2pdf", pdf_path, self.jpeg_bytes, cwd)
        self.reference_tools_agree(pdf_path, list(files.values()))

    def reportlab_pdf(self, cwd, ascii85):
        pdf_path = os.path.join(cwd, "reportlab.pdf")
        script = ("import sys\nfrom reportlab import rl_config\n"
                  "rl_config.useA85 = %d\n"
                  "from reportlab.pdfgen import canvas\n"
                  "c = canvas.Canvas(sys.argv[1], pageCompression=1, invariant=1)\n"
                  "c.drawImage(sys.argv[2], 10, 10)\nc.drawImage(sys.argv[3], 100, 100)\n"
                  "c.showPage()\nc.drawImage(sys.argv[4], 0, 0)\nc.save()\n" % ascii85)
        subprocess.run([DEBIAN_PYTHON, "-c", script, pdf_path] + self.jpegs, check=True,
                       timeout=120)
        return pdf_path

    def test_reportlab(self):
        cwd = fresh_dir("reportlab")
        pdf_path = self.reportlab_pdf(cwd, ascii85=0)
        files = self.check_pdf("reportlab", pdf_path, self.jpeg_bytes, cwd)
        self.reference_tools_agree(pdf_path, list(files.values()))

    def test_reportlab_ascii85_streams_are_written_raw(self):
        # /Filter [/ASCII85Decode /DCTDecode]: the file holds the stream's
        # raw ASCII85 text, which decodes to the JPEG file.
        cwd = fresh_dir("reportlab85")
        pdf_path = self.reportlab_pdf(cwd, ascii85=1)
        rc, _ = run_ixd([os.path.basename(pdf_path), "/NOASK"], cwd)
        self.assertEqual(rc, 0)
        files = output_files(cwd)
        self.assertEqual(list(files), page_names(3))
        decoded = [base64.a85decode(data.rstrip().removesuffix(b"~>"), ignorechars=b" \t\r\n")
                   for data in files.values()]
        self.assertEqual(decoded, self.jpeg_bytes)
        self.reference_tools_agree(pdf_path, decoded)

    def test_mutool_create(self):
        cwd = fresh_dir("mutool")
        page = "".join("%%%%Image Im%d %s\n" % (i, p) for i, p in enumerate(self.jpegs))
        page += "".join("q 50 0 0 50 %d 0 cm /Im%d Do Q\n" % (60 * i, i)
                        for i in range(len(self.jpegs)))
        write_file(os.path.join(cwd, "page.txt"), page.encode())
        pdf_path = os.path.join(cwd, "mutool.pdf")
        subprocess.run(["mutool", "create", "-o", pdf_path, "page.txt"], cwd=cwd, check=True,
                       timeout=120, stderr=subprocess.DEVNULL)
        pdf = read_file(pdf_path)
        in_file_order = sorted(self.jpeg_bytes, key=pdf.index)
        files = self.check_pdf("mutool", pdf_path, in_file_order, cwd)
        self.reference_tools_agree(pdf_path, list(files.values()))


class Fault(NamedTuple):
    """One way the world around ixd goes wrong. run(test, cwd) lays out the
    folder, starts ixd and returns (exit code, standard output, folder used);
    check(test, folder) looks at what is left there."""
    name: str
    skip: Optional[str]  # why the case cannot run in this build, or None
    run: Callable
    code: int
    text: str
    check: Callable


def descriptor_limit(test, cwd):
    # Standard input, output and error and the input PDF take the four
    # descriptors allowed; the session has no terminal to open.
    write_file(os.path.join(cwd, "doc.pdf"), image_object(1, b"DATA"))

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))

    return run_ixd(["doc.pdf", "/NOASK"], cwd, preexec_fn=limit) + (cwd,)


def output_name_taken_by_a_file(test, cwd):
    write_file(os.path.join(cwd, "doc.pdf"), image_object(1, b"DATA"))
    taken = os.path.join(cwd, "PDF_to_JPG_files")
    write_file(taken, b"not a directory\n")
    os.utime(taken, (1000000000, 1000000000))
    return run_ixd(["doc.pdf", "/NOASK"], cwd) + (cwd,)


def taken_name_untouched(test, cwd):
    taken = os.path.join(cwd, "PDF_to_JPG_files")
    test.assertEqual(read_file(taken), b"not a directory\n")
    test.assertEqual(os.stat(taken).st_mtime, 1000000000)
    test.assertEqual(sorted(os.listdir(cwd)), ["PDF_to_JPG_files", "doc.pdf"])


def output_name_taken_by_a_link(test, cwd):
    write_file(os.path.join(cwd, "doc.pdf"), image_object(1, b"DATA"))
    os.mkdir(os.path.join(cwd, "outside"))
    os.symlink(os.path.join(cwd, "outside"), os.path.join(cwd, "PDF_to_JPG_files"))
    return run_ixd(["doc.pdf", "/NOASK"], cwd) + (cwd,)


def nothing_written_through_the_link(test, cwd):
    test.assertEqual(os.readlink(os.path.join(cwd, "PDF_to_JPG_files")),
                     os.path.join(cwd, "outside"))
    test.assertEqual(os.listdir(os.path.join(cwd, "outside")), [])


def planted(plant, umask=-1):
    """ixd waits on the console at the length warning of its first image;
    meanwhile plant(cwd, entry) puts an entry named page0001.jpg into the
    folder ixd made, as if another process had raced it, and keys let ixd
    go on (the error that follows waits too). Its messages go to a pipe."""
    def run(test, cwd):
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf([b"first", b"second"], declared=[9, 6]))
        out = os.path.join(cwd, "PDF_to_JPG_files")
        with PtyRun(["doc.pdf"], cwd, stdout=subprocess.PIPE, umask=umask) as run:
            test.assertTrue(wait_until(lambda: os.path.exists(os.path.join(out, "page0000.jpg")),
                                       60))
            plant(cwd, os.path.join(out, "page0001.jpg"))
            run.send(b"xx")
            stdout, _ = run.proc.communicate(timeout=120)
        return run.proc.returncode, stdout, cwd
    return run


def plant_folder(cwd, entry):
    os.mkdir(entry)


def plant_file(cwd, entry):
    write_file(entry, b"planted")


def plant_link_to_file_outside(cwd, entry):
    write_file(os.path.join(cwd, "outside.jpg"), b"outside")
    os.symlink(os.path.join(cwd, "outside.jpg"), entry)


def plant_link_to_missing_file_outside(cwd, entry):
    os.symlink(os.path.join(cwd, "made-outside.jpg"), entry)


def first_image_and_planted(check_entry):
    def check(test, cwd):
        out = os.path.join(cwd, "PDF_to_JPG_files")
        test.assertEqual(sorted(os.listdir(out)), ["page0000.jpg", "page0001.jpg"])
        test.assertEqual(read_file(os.path.join(out, "page0000.jpg")), b"first")
        check_entry(test, cwd, os.path.join(out, "page0001.jpg"))
    return check


def folder_left_empty(test, cwd, entry):
    test.assertEqual(os.listdir(entry), [])


def file_left_as_planted(test, cwd, entry):
    test.assertFalse(os.path.islink(entry))
    test.assertEqual(read_file(entry), b"planted")


def link_and_target_untouched(test, cwd, entry):
    test.assertEqual(os.readlink(entry), os.path.join(cwd, "outside.jpg"))
    test.assertEqual(read_file(os.path.join(cwd, "outside.jpg")), b"outside")


def link_left_dangling(test, cwd, entry):
    test.assertEqual(os.readlink(entry), os.path.join(cwd, "made-outside.jpg"))
    test.assertFalse(os.path.lexists(os.path.join(cwd, "made-outside.jpg")))


def file_size_limit(images, blocks):
    """ixd started by a shell under "ulimit -f" (512-byte blocks in sh)."""
    def run(test, cwd):
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf(images))
        ensure_wineserver()
        script = WINE_IGNORES_XFSZ + "ulimit -f %d\nixd doc.pdf /NOASK\n" % blocks
        return run_shell(script, cwd) + (cwd,)
    return run


def images_kept(kept):
    def check(test, cwd):
        files = output_files(cwd)
        test.assertEqual([files[n] for n in page_names(len(kept))], kept)
    return check


def as_another_user(umask):
    """ixd run with umask by a user without root's override of permissions:
    as root, as user 65534 from a copy in a fresh folder under /tmp, since
    the build tree may lie where that user cannot reach (a clone under
    /root)."""
    def run(test, cwd):
        place = tempfile.mkdtemp(prefix="ixd-e2e-", dir="/tmp")
        test.addCleanup(shutil.rmtree, place, ignore_errors=True)
        os.chmod(place, 0o755)
        program = shutil.copy2(IXD, place)
        cwd = os.path.join(place, "run")
        os.mkdir(cwd)
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf([b"DATA"]))
        os.chmod(os.path.join(cwd, "doc.pdf"), 0o644)
        user = {}
        if os.getuid() == 0:
            os.chown(cwd, 65534, 65534)
            user = {"user": 65534, "group": 65534, "extra_groups": []}
        return run_ixd(["doc.pdf"], cwd, program=program, umask=umask, **user) + (cwd,)
    return run


def nothing_entered(test, cwd):
    test.assertEqual(sorted(os.listdir(cwd)), ["PDF_to_JPG_files", "doc.pdf"])
    os.chmod(os.path.join(cwd, "PDF_to_JPG_files"), 0o755)
    test.assertEqual(output_files(cwd), {})


def extracted_into_a_folder_it_cannot_list(test, cwd):
    out = os.path.join(cwd, "PDF_to_JPG_files")
    test.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o300)
    os.chmod(out, 0o755)
    test.assertEqual(output_files(cwd), {"page0000.jpg": b"DATA"})


def no_output_files(expected):
    def check(test, cwd):
        test.assertEqual(output_files(cwd), expected)
    return check


def fault_table():
    """The fault cases, made when the tests run (the JPEG fixtures need the
    work folder)."""
    small = read_file(make_jpeg(40, 30, 9))
    big = read_file(make_jpeg(300, 200, 10))
    assert len(small) < 20 * 512 < len(big), (len(small), len(big))
    not_under_wine = "the limit would bind Wine's own processes" if UNDER_WINE else None
    wine_umask = "the mask would bind the Wine server that the run starts" if UNDER_WINE else None
    cannot_create = "\n" + warning(9, 5, "page0000.jpg") + create_error("page0001.jpg")
    # As root with umask 000 the new folder is open to every user, who may
    # put a link in it. Not under Wine, where a Wine server that the run
    # starts would inherit the mask.
    link_umask = 0 if not UNDER_WINE else -1
    return [
        Fault("no descriptor left for the image file", not_under_wine, descriptor_limit, 3,
              "\n" + create_error("page0000.jpg"), no_output_files({})),
        Fault("output folder name taken by a file", None, output_name_taken_by_a_file, 2,
              DIRECTORY_EXISTS, taken_name_untouched),
        Fault("output folder name taken by a link to a folder outside", None,
              output_name_taken_by_a_link, 2, DIRECTORY_EXISTS, nothing_written_through_the_link),
        Fault("image name taken by a folder", None, planted(plant_folder), 3, cannot_create,
              first_image_and_planted(folder_left_empty)),
        Fault("image name taken by a file", None, planted(plant_file), 3, cannot_create,
              first_image_and_planted(file_left_as_planted)),
        Fault("image name taken by a link to a file outside", None,
              planted(plant_link_to_file_outside, link_umask), 3, cannot_create,
              first_image_and_planted(link_and_target_untouched)),
        Fault("image name taken by a link to a missing file outside", None,
              planted(plant_link_to_missing_file_outside, link_umask), 3, cannot_create,
              first_image_and_planted(link_left_dangling)),
        # The limit falls inside the first and only buffer of the image.
        Fault("file size limit, short last write", None, file_size_limit([big[:1500]], 2), 3,
              "\n" + write_error("page0000.jpg"), images_kept([])),
        # Files finished before the failing one stay as they are.
        Fault("file size limit, second image", None, file_size_limit([small, big], 20), 3,
              "\n" + write_error("page0001.jpg"), images_kept([small])),
        # umask 777: the new folder has no permission bits.
        Fault("output folder that cannot be entered",
              "Wine gives no sound way to make a directory that was just created impossible "
              "to enter" if UNDER_WINE else None,
              as_another_user(0o777), 2, DIRECTORY_NOT_ENTERED, nothing_entered),
        # umask 0477: the new folder has mode -wx, which is enough to enter
        # it and make files there.
        Fault("output folder that can be entered but not listed", wine_umask,
              as_another_user(0o477), 0, "\n" + summary(len(image_pdf([b"DATA"])), 1),
              extracted_into_a_folder_it_cannot_list),
    ]


class Faults(IxdTestCase):
    """Truncated input, and output that cannot be created, written or entered."""

    def test_faults(self):
        for fault in fault_table():
            with self.subTest(fault.name):
                if fault.skip:
                    self.skipTest(fault.skip)
                code, out, cwd = fault.run(self, fresh_dir("fault"))
                self.assertEqual(out, console_bytes(fault.text))
                self.assertEqual(code, fault.code)
                fault.check(self, cwd)

    def test_output_folder_swapped_for_a_link_while_ixd_runs(self):
        # Another user who may write to the current folder renames the
        # folder that ixd has just made and puts a link to a folder
        # elsewhere in its place, as soon as it appears. ixd writes only into
        # the folder it made, wherever it now stands, or stops with the
        # directory error; nothing lands elsewhere. Every other try looks for
        # the folder without a pause, and so mostly swaps it before ixd has
        # entered it; the others a little later, while ixd scans the 32 MiB
        # of zeros before the image.
        pdf = os.path.join(WORK, "late-image.pdf")
        head = b"%PDF-1.4\n"
        last = image_object(1, b"LATE")
        size = 32 * 2**20
        sparse_file(pdf, size, [(0, head), (size - len(last), last)])
        ended = {}
        for attempt in range(6):
            with self.subTest(attempt=attempt):
                cwd = fresh_dir("swap")
                os.symlink(pdf, os.path.join(cwd, "doc.pdf"))
                outside = os.path.join(cwd, "outside")
                os.mkdir(outside)
                made = os.path.join(cwd, "made")
                out = os.path.join(cwd, "PDF_to_JPG_files")
                proc = subprocess.Popen(WINE + [IXD, "doc.pdf", "/NOASK"], cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    wait_until(lambda: os.path.isdir(out) or proc.poll() is not None, 120,
                               0.02 * (attempt % 2))
                    os.rename(out, made)
                    os.symlink(outside, out)
                    stdout, _ = proc.communicate(timeout=180)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(os.listdir(outside), [])
                if proc.returncode == 2:
                    self.assertEqual(stdout, console_bytes(DIRECTORY_NOT_ENTERED))
                    self.assertEqual(os.listdir(made), [])
                else:
                    self.assertEqual(proc.returncode, 0)
                    self.assertEqual({name: read_file(os.path.join(made, name))
                                      for name in os.listdir(made)}, {"page0000.jpg": b"LATE"})
                ended[proc.returncode] = ended.get(proc.returncode, 0) + 1
        print("\nexit codes of the tries: %s" % ended, file=sys.stderr)

    def img2pdf(self, cwd):
        jpegs = [make_jpeg(40, 30, 7), make_jpeg(300, 200, 8)]
        pdf_path = os.path.join(cwd, "full.pdf")
        subprocess.run(["img2pdf", "--producer", "", "--creationdate", "", "--moddate", ""]
                       + jpegs + ["-o", pdf_path], check=True, timeout=120)
        return read_file(pdf_path), [read_file(p) for p in jpegs]

    def test_input_ending_inside_or_just_after_an_image(self):
        cwd = fresh_dir("truncated")
        pdf, jpegs = self.img2pdf(cwd)
        second = pdf.index(jpegs[1])
        end = second + len(jpegs[1])
        cases = [
            # Cut inside the second image: every byte up to the end is kept,
            # the image is not counted and no warning is printed.
            ("inside", second + 1000, [jpegs[0], jpegs[1][:1000]], 1),
            ("one byte short", end - 1, [jpegs[0], jpegs[1][:-1]], 1),
            # endstream is the file's last keyword, within its last 19 bytes.
            ("after endstream", end + len(b"\nendstream"), jpegs, 2),
        ]
        for name, size, files, counted in cases:
            with self.subTest(name):
                run_dir = fresh_dir("truncated-run")
                write_file(os.path.join(run_dir, "cut.pdf"), pdf[:size])
                self.assertRun(["cut.pdf"], run_dir, 0, "\n" + summary(size, counted))
                self.assertEqual(list(output_files(run_dir).values()), files)


KEYWORDS = [b"\r\nendstream", b"stream\r\n", b"stream\n", b"stream\r", b"/DCTDecode",
            b"/Length", b"\nendstream", b"\rendstream", b"endstream"]


class Extremes(IxdTestCase):
    """Inputs made only of keywords, and /Length numbers past the window."""

    def check(self, name, pdf, text, files):
        cwd = fresh_dir(name)
        write_file(os.path.join(cwd, "in.pdf"), pdf)
        self.assertRun(["in.pdf", "/NOASK"], cwd, 0, text)
        self.assertEqual(output_files(cwd), files)

    def test_input_of_only_keywords(self):
        # The nine keywords in table order, four times. The first round arms
        # the scanner at /DCTDecode, and /Length finds no digit (0). The
        # second round's stream CR LF opens page0000.jpg, which takes every
        # byte up to LF endstream, the /DCTDecode among them; so every
        # second round yields an image.
        data = b"stream\nstream\r/DCTDecode/Length"
        pdf = b"".join(KEYWORDS) * 4
        self.check("keywords", pdf,
                   "\n" + warning(0, len(data), "page0000.jpg") +
                   warning(0, len(data), "page0001.jpg") + summary(len(pdf), 2),
                   {"page0000.jpg": data, "page0001.jpg": data})
        # Keywords that never meet an armed start, or a start with no data.
        for name, pdf, files in [
                ("ends and starts", b"endstream stream\r\n\rendstream" * 3, {}),
                ("empty image", b"/DCTDecode stream\r\n\r\nendstream", {"page0000.jpg": b""})]:
            with self.subTest(name):
                self.check("keywords", pdf, "\n" + summary(len(pdf), len(files)), files)

    def test_length_of_13_digits_and_more(self):
        # The window holds 13 bytes after /Length: with a blank first, 12
        # digits are read; without one, 13; the rest is cut off.
        cases = [(b"/Length 9999999999999", 999999999999),
                 (b"/Length9999999999999999", 9999999999999),
                 (b"/Length 4294967300", 4294967300)]
        for key, declared in cases:
            with self.subTest(key):
                pdf = b"1 0 obj\n<</Filter /DCTDecode " + key + b">>\nstream\nABCD\nendstream\n"
                self.check("length", pdf, "\n" + warning(declared, 4, "page0000.jpg") +
                           summary(len(pdf), 1), {"page0000.jpg": b"ABCD"})


class Large(IxdTestCase):
    """Counts past the 32-bit range and more than 10000 images."""

    def test_more_than_ten_thousand_images(self):
        cwd = fresh_dir("many")
        count = 10002
        images = [b"IMG%05d" % i for i in range(count)]
        pdf = image_pdf(images)
        write_file(os.path.join(cwd, "many.pdf"), pdf)
        self.assertRun(["many.pdf", "/NOASK"], cwd, 0, expected_scan_output(pdf, images),
                       timeout=300)
        files = output_files(cwd)
        names = page_names(10000) + ["page10000.jpg", "page10001.jpg"]
        self.assertEqual(sorted(files), sorted(names))
        self.assertEqual([files[n] for n in names], images)

    def test_input_past_4_gib_with_images_at_both_ends(self):
        # Past 2**31 and 2**32 bytes, where a signed or unsigned 32-bit count
        # would wrap.
        cwd = fresh_dir("huge")
        first = b"\xff\xd8first\xff\xd9"
        last = b"\xff\xd8last\xff\xd9"
        head = b"%PDF-1.4\n" + image_object(1, first)
        # Thirteen digits fill the window behind the key. The file ends with
        # the end keyword: the last image is finished by bytes that only the
        # end of the input pushes to the front.
        tail = (b"2 0 obj\n<</Filter /DCTDecode /Length1234567890123>>\nstream\n" + last +
                b"\nendstream")
        size = 2**32 + 300007
        sparse_file(os.path.join(cwd, "huge.pdf"), size, [(0, head), (size - len(tail), tail)])
        start = time.monotonic()
        code, out = run_ixd(["huge.pdf", "/NOASK"], cwd, timeout=540)
        seconds = time.monotonic() - start
        self.assertEqual(code, 0)
        # Progress lines end in a bare CR; line feeds are checked elsewhere.
        lines = (out.replace(b"\r\n", b"\n") if UNDER_WINE else out).split(b"\r")
        self.assertEqual(len(lines), size // 100000 + 1)
        self.assertEqual(lines[0] + b"\r", ("\n" + progress(100000, 1)).encode())
        self.assertEqual(lines[-2] + b"\r", progress(size // 100000 * 100000, 1).encode())
        self.assertEqual(lines[-1], (warning(1234567890123, len(last), "page0001.jpg")
                                     + summary(size, 2)).encode())
        self.assertEqual(output_files(cwd), {"page0000.jpg": first, "page0001.jpg": last})
        print("\n%d bytes scanned in %.1f s" % (size, seconds), file=sys.stderr)


class Shell(IxdTestCase):
    """ixd as scripts and services start it: its output into a pipe that is
    closed early, or its standard descriptors closed. Writing the messages
    never decides the extraction."""

    @classmethod
    def setUpClass(cls):
        # 256 MiB give about 160 KB of progress lines: more than a pipe
        # holds plus ixd's 16 KiB output buffer, so messages are still being
        # written after the reader has gone. Images at the start, from
        # 10 MiB on and at the end. The second is a JPEG followed by 48 MiB
        # of zeros, so it stays open while about 30 KB of messages are
        # written, the first 16 KiB piece among them (at about 27 MB): were
        # its file descriptor 1, they would land in it.
        cls.jpegs = [read_file(make_jpeg(40, 30, 11)), read_file(make_jpeg(1300, 1000, 6)),
                     read_file(make_jpeg(300, 200, 12))]
        middle_size = 48 * 2**20
        cls.images = [cls.jpegs[0], cls.jpegs[1].ljust(middle_size, b"\0"), cls.jpegs[2]]
        size = 256 * 2**20
        middle = 10 * 2**20
        middle_head = b"2 0 obj\n<</Filter /DCTDecode /Length %d>>\nstream\n" % middle_size
        middle_tail = b"\nendstream\nendobj\n"
        last = image_object(3, cls.jpegs[2])
        cls.pdf = os.path.join(WORK, "big.pdf")
        sparse_file(cls.pdf, size, [
            (0, b"%PDF-1.4\n" + image_object(1, cls.jpegs[0])),
            (middle, middle_head + cls.jpegs[1]),
            (middle + len(middle_head) + middle_size, middle_tail),
            (size - len(last), last)])

    def folder_with_big_pdf(self, name):
        cwd = fresh_dir(name)
        os.symlink(self.pdf, os.path.join(cwd, "big.pdf"))
        return cwd

    def test_output_into_a_pipe_that_closes(self):
        cwd = self.folder_with_big_pdf("pipe")
        code, out = run_shell('{ ixd big.pdf /NOASK; echo "$?" >code.txt; } | head -c1', cwd)
        self.assertEqual((code, out), (0, console_bytes("\n")[:1]))
        self.assertEqual(read_file(os.path.join(cwd, "code.txt")), b"0\n")
        self.assertEqual(list(output_files(cwd).values()), self.images)

    @unittest.skipIf(UNDER_WINE, "Wine's own connections to its server take the closed descriptors "
                     "before ixd.exe starts, and the first 16 KiB of messages break Wine itself "
                     "(\"Protocol error\", the program ended half-way with exit code 0); Windows "
                     "has no such descriptors")
    def test_standard_descriptors_closed(self):
        # Neither the input nor an image file may take descriptor 0, 1 or 2,
        # or messages would be written into an image.
        empty_dev = without_dev_null()
        cases = [("<&- >&-", None), (">&-", None), ("<&- >&- 2>&-", None),
                 # A minimal container: no /dev/null to put in their place.
                 ("<&- >&- 2>&-", empty_dev or "cannot make a mount namespace here")]
        for closed, dev in cases:
            with self.subTest(closed=closed, dev=dev):
                if isinstance(dev, str):
                    self.skipTest(dev)
                cwd = self.folder_with_big_pdf("closed")
                if dev:
                    script = (" ".join(dev) + " sh -c 'mount -t tmpfs none /dev && "
                              "exec \"$IXD\" big.pdf /NOASK " + closed + "'")
                else:
                    script = "ixd big.pdf /NOASK " + closed
                self.assertEqual(run_shell(script, cwd), (0, b""))
                self.assertEqual(list(output_files(cwd).values()), self.images)


def without_dev_null():
    """The words that run a command in a mount namespace of its own, where
    it can mount an empty /dev; None where no such namespace can be made."""
    for words in (["unshare", "--mount"], ["unshare", "--mount", "--map-root-user"]):
        probe = subprocess.run(words + ["sh", "-c", "mount -t tmpfs none /dev && ! test -e /dev/null"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if probe.returncode == 0:
            return words
    return None


@unittest.skipUnless(UNDER_WINE, "native file names are bytes, passed on unchanged")
class Names(IxdTestCase):
    """File names in any script: ixd.exe opens exactly the file named."""

    def test_names_in_any_script(self):
        images = [b"\xff\xd8one\xff\xd9", b"\xff\xd8two\xff\xd9"]
        pdf = image_pdf(images)
        for kind, name in [("Greek", "\u03a9mega.pdf"), ("Cyrillic", "\u041a\u0438\u0440.pdf"),
                           ("CJK", "\u65e5\u672c\u8a9e.pdf"), ("emoji", "\U0001f600.pdf"),
                           ("combining accent", "e\u0301.pdf"), ("fullwidth quote", "a\uff02b.pdf"),
                           ("folder", "\u65e5\u672c/\u62a5\u544a.pdf")]:
            with self.subTest(kind):
                cwd = fresh_dir("names")
                os.makedirs(os.path.dirname(os.path.join(cwd, name)), exist_ok=True)
                write_file(os.path.join(cwd, name), pdf)
                # What a best-fit conversion of the Greek name would open.
                write_file(os.path.join(cwd, "Omega.pdf"), image_pdf([b"decoy"]))
                self.assertRun([name.replace("/", "\\"), "/NOASK"], cwd, 0,
                               "\n" + summary(len(pdf), 2))
                self.assertEqual(list(output_files(cwd).values()), images)

    def test_missing_file_is_named_in_utf8(self):
        cwd = fresh_dir("names-missing")
        for name in ("\u03a9mega.pdf", "\U0001f600.pdf", "\u65e5\u672c\\\u62a5\u544a.pdf"):
            with self.subTest(name):
                self.assertRun([name], cwd, 1, open_error(name))
                self.assertIsNone(output_files(cwd))

    def test_without_the_utf8_code_page_a_name_is_refused_not_changed(self):
        if not IXD_LEGACY:
            self.skipTest("no build without the UTF-8 code page in this configuration")
        cwd = fresh_dir("names-legacy")
        write_file(os.path.join(cwd, "\u03a9mega.pdf"), image_pdf([b"one", b"two"]))
        write_file(os.path.join(cwd, "Omega.pdf"), image_pdf([b"decoy"]))
        pdf = image_pdf([b"ascii"])
        write_file(os.path.join(cwd, "plain.pdf"), pdf)

        def copy_into(folder):
            os.makedirs(os.path.join(cwd, folder))
            return shutil.copy2(IXD_LEGACY, os.path.join(cwd, folder))

        # Only the two arguments that ixd reads are checked: the program's
        # own folder and further arguments may hold any character.
        cases = [
            ("name outside the code page", IXD_LEGACY, ["\u03a9mega.pdf", "/NOASK"], False),
            # Fullwidth letters, which a best-fit conversion makes /NOASK.
            ("switch outside the code page", IXD_LEGACY,
             ["plain.pdf", "\uff0f\uff2e\uff2f\uff21\uff33\uff2b"], False),
            ("program in a folder outside the code page", copy_into("\u03a9tools"),
             ["plain.pdf", "/NOASK"], True),
            ("ignored argument outside the code page", IXD_LEGACY,
             ["plain.pdf", "/NOASK", "\u03a9"], True),
        ]
        for name, program, args, accepted in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"), ignore_errors=True)
                code, out = run_ixd(args, cwd, program=program)
                if accepted:
                    self.assertEqual((code, out), (0, console_bytes("\n" + summary(len(pdf), 1))))
                    self.assertEqual(output_files(cwd), {"page0000.jpg": b"ascii"})
                else:
                    self.assertEqual(code, 1)
                    self.assertTrue(
                        out.startswith(console_bytes("\nIXD ERROR     Error opening input PDF ")),
                        out)
                    self.assertIsNone(output_files(cwd))  # so Omega.pdf was not read


class PtyRun:
    """A program started in a new session whose controlling terminal is a
    fresh pseudo-terminal: ixd with args (under Wine when needed), or
    command. Standard input is the terminal or a file; standard output the
    terminal, or what stdout names (a pipe, say). Used in a with statement,
    which ends whatever is left of the session."""

    def __init__(self, args, cwd, stdin=None, stdout=None, preexec_fn=None, command=None,
                 columns=80, **popen):
        self.master, self.slave = pty.openpty()
        slave = self.slave
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, columns, 0, 0))
        self.initial_mode = termios.tcgetattr(slave)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            if preexec_fn:
                preexec_fn()

        self.proc = subprocess.Popen(
            command or WINE + [IXD] + args, cwd=cwd, preexec_fn=take_terminal,
            pass_fds=(slave,), stdin=slave if stdin is None else stdin,
            stdout=slave if stdout is None else stdout, stderr=subprocess.DEVNULL, **popen)
        self.output = bytearray()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _drain(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def prompts(self):
        return bytes(self.output).count(b"Press any key to continue")

    def wait_for_prompt(self, count=1, timeout=60):
        """Waits until count prompts are shown or the program has ended."""
        wait_until(lambda: self.prompts() >= count or self.proc.poll() is not None, timeout)

    def wait_for_mode(self, raw, timeout=30):
        """Waits until the terminal is in the pause's raw mode (raw) or back
        in its mode from before; True when it is."""
        return wait_until(lambda: self.terminal_is_raw() == raw, timeout)

    def terminal_is_raw(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ICANON

    def send(self, key):
        os.write(self.master, key)

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def kill(self):
        """Ends the program and whatever it started in its session (a Wine
        console host, a job of a shell), and checks that nothing of it is
        left."""
        for pid in session_members(self.proc.pid) + [self.proc.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(30)
        wait_until(lambda: not session_members(self.proc.pid), 30)
        return session_members(self.proc.pid)

    def close(self):
        if self.proc.poll() is None or session_members(self.proc.pid):
            self.kill()
        os.close(self.slave)
        self.reader.join(5)
        os.close(self.master)


def wait_until(condition, timeout, interval=0.02):
    """Polls condition until it holds or timeout seconds have passed; returns
    its last value."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(interval)
    return condition()


def process_state(pid):
    """The state letter of process pid and, once it has ended, its status
    as wait reports it; ("", 0) when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return "", 0
    return fields[0], int(fields[-1])


def session_members(sid):
    """Live processes of session sid (zombies do not count)."""
    members = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            members.append(int(pid))
    return members


class Pause(IxdTestCase):
    """The pauses in a real pseudo-terminal."""

    def count_pauses(self, args, cwd, limit=4, key=b"x"):
        """Presses a key whenever the program waits; returns the number of
        keys it took to end, and the exit code."""
        with PtyRun(args, cwd) as run:
            keys = 0
            while True:
                # A key only once the next prompt is on the terminal, so that
                # a slow start is not taken for a pause.
                run.wait_for_prompt(keys + 1)
                try:
                    return keys, run.wait(SETTLE)
                except subprocess.TimeoutExpired:
                    if keys == limit:
                        self.fail("%s still waits after %d keys" % (args, keys))
                    run.send(key)
                    keys += 1

    def test_which_messages_wait(self):
        cwd = fresh_dir("pauses")
        write_file(os.path.join(cwd, "plain.pdf"), image_pdf([b"abcd"]))
        write_file(os.path.join(cwd, "warn.pdf"), image_pdf([b"abcd"], declared=[5]))
        existing = fresh_dir("pauses-existing")
        os.mkdir(os.path.join(existing, "PDF_to_JPG_files"))
        write_file(os.path.join(existing, "warn.pdf"), image_pdf([b"abcd"], declared=[5]))
        cases = [
            # arguments, keys it takes (one per pause), exit code
            ([], 1, 0),
            (["/?"], 0, 0),                     # help and version never wait
            (["-h"], 0, 0),
            (["--help"], 0, 0),
            (["--version"], 0, 0),
            (["plain.pdf"], 1, 0),              # summary
            (["plain.pdf", "/NOASK"], 0, 0),
            (["warn.pdf"], 2, 0),               # warning, summary
            (["warn.pdf", "/NOASK"], 0, 0),
            (["warn.pdf", "x/NOASKy"], 0, 0),
            (["warn.pdf", "/noask"], 2, 0),
            (["warn.pdf", "extra", "/NOASK"], 2, 0),
            (["missing.pdf", "/NOASK"], 1, 1),  # errors always wait
        ]
        for args, keys, code in cases:
            with self.subTest(args=args):
                shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"), ignore_errors=True)
                self.assertEqual(self.count_pauses(args, cwd), (keys, code))
        with self.subTest("existing directory"):
            self.assertEqual(self.count_pauses(["warn.pdf", "/NOASK"], existing), (1, 2))

    def test_ctrl_c_ends_the_pause_like_any_key(self):
        cwd = fresh_dir("ctrlc")
        self.assertEqual(self.count_pauses([], cwd, limit=1, key=b"\x03"), (1, 0))

    def test_write_error_waits_despite_noask(self):
        cwd = fresh_dir("pause-nowrite")
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf([b"x" * 5000]))
        ensure_wineserver()
        with PtyRun(["doc.pdf", "/NOASK"], cwd, preexec_fn=limit_file_size(1000)) as run:
            run.wait_for_prompt()
            with self.assertRaises(subprocess.TimeoutExpired):
                run.wait(SETTLE)
            run.send(b"x")
            self.assertEqual(run.wait(SETTLE * 5), 3)
            self.assertIn(b"Can not write output file", bytes(run.output))

    def test_input_cut_short_while_paused_is_a_read_error(self):
        # Another program cuts the input while ixd waits at a warning; what
        # ixd had in view of it is gone when it goes on.
        cwd = fresh_dir("pause-cut")
        pdf = os.path.join(cwd, "doc.pdf")
        write_file(pdf, image_pdf([b"abcd", b"y" * 3000000], declared=[5, 3000000]))
        ensure_wineserver()
        with PtyRun(["doc.pdf"], cwd) as run:
            run.wait_for_prompt()
            os.truncate(pdf, 100000)
            run.send(b"x")
            run.wait_for_prompt(2)
            run.send(b"x")
            self.assertEqual(run.wait(SETTLE * 5), 1)
            self.assertIn(b"Error reading input PDF", bytes(run.output))
        with open(os.path.join(cwd, "PDF_to_JPG_files", "page0000.jpg"), "rb") as image:
            self.assertEqual(image.read(), b"abcd")

    def test_key_comes_from_the_console_not_from_redirected_standard_input(self):
        cwd = fresh_dir("stdin")
        keys_path = os.path.join(cwd, "keys.txt")
        write_file(keys_path, b"yyyy\r\n")
        with open(keys_path, "rb") as keys, PtyRun([], cwd, stdin=keys) as run:
            run.wait_for_prompt()
            self.assertEqual(run.prompts(), 1, run.output)
            with self.assertRaises(subprocess.TimeoutExpired):
                run.wait(SETTLE * 2)
            if UNDER_WINE:
                # A Wine console whose standard input is redirected gets no
                # keys: the pause waits until the program is killed.
                self.assertEqual(run.kill(), [])
                return
            # The pause reads the terminal raw: no echo, no line editing.
            self.assertTrue(run.wait_for_mode(raw=True))
            during = termios.tcgetattr(run.slave)
            self.assertFalse(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
            run.send(b"k")
            self.assertEqual(run.wait(SETTLE * 5), 0)
            self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
            # Standard input was never read: its offset is still 0.
            self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), 0)
            # The key was not echoed after the last message.
            time.sleep(0.2)
            self.assertTrue(bytes(run.output).endswith(b"continue\r\n"), run.output)

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_signal_during_a_pause_restores_the_terminal(self):
        # Every signal that ends a process by default ends ixd by that same
        # signal, with the terminal put back first; one that the caller
        # ignores (as "trap '' SIG" leaves it) stays ignored.
        cwd = fresh_dir("signal")
        ending = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
                  signal.SIGABRT, signal.SIGRTMIN + 3]
        cases = [(number, False) for number in ending] + [(signal.SIGUSR1, True),
                                                          (signal.SIGTERM, True)]
        for number, ignored in cases:
            with self.subTest(signal=int(number), ignored=ignored):
                trap = "trap '' %d\n" % number if ignored else ""
                command = ["sh", "-c", trap + 'exec "$IXD"']
                with PtyRun([], cwd, command=command, env=dict(os.environ, IXD=IXD)) as run:
                    run.wait_for_prompt()
                    self.assertTrue(run.wait_for_mode(raw=True))
                    os.kill(run.proc.pid, number)
                    if ignored:
                        with self.assertRaises(subprocess.TimeoutExpired):
                            run.wait(SETTLE)
                        self.assertTrue(run.terminal_is_raw())
                        run.send(b"k")
                        self.assertEqual(run.wait(SETTLE * 5), 0)
                    else:
                        # Ended by that signal, as the caller must see it.
                        self.assertEqual(run.wait(SETTLE * 5), -number)
                    self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_key_that_sends_several_bytes_leaves_nothing_behind(self):
        cwd = fresh_dir("keys")
        keys = [("arrow", b"\x1b[A"), ("function key", b"\x1b[15~"), ("F1", b"\x1bOP"),
                ("Alt+x", b"\x1bx"), ("UTF-8 letter", "\u00e9".encode()),
                ("CJK character", "\u65e5".encode()), ("emoji", "\U0001f600".encode())]
        for name, key in keys:
            with self.subTest(name), PtyRun([], cwd) as run:
                run.wait_for_prompt()
                self.assertTrue(run.wait_for_mode(raw=True))
                run.send(key)
                self.assertEqual(run.wait(SETTLE * 5), 0)
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                self.assertEqual(pending_input(run.slave), b"")

    def job_control_shell(self, script, cwd):
        """sh with job control (set -m) in a terminal, as an interactive
        shell runs ixd; script ends each step with a line of its own."""
        write_file(os.path.join(cwd, "plain.pdf"), image_pdf([b"abcd"]))
        return PtyRun([], cwd, command=["sh", "-c", "set -m\n" + script],
                      env=dict(os.environ, IXD=IXD))

    @unittest.skipIf(UNDER_WINE, "job control is the Linux port's")
    def test_stopped_at_a_pause_in_the_background_a_kill_ends_it(self):
        # "kill %1" in bash: SIGTERM, then SIGCONT for a job that is
        # stopped. ixd must not stop again on its way out (restoring the
        # terminal from the background raises SIGTTOU).
        cases = [
            ("started in the background", '"$IXD" plain.pdf &\n', None),
            # Stopped in the pause's raw mode by a signal it cannot catch,
            # then continued in the background, where its read from the
            # terminal stops it: the terminal goes back first.
            ("sent to the background from a pause",
             '"$IXD" plain.pdf\necho "first stop $?"\nbg >/dev/null\n', signal.SIGSTOP),
        ]
        for name, start, first_stop in cases:
            cwd = fresh_dir("background")
            script = start + 'wait %1\necho "stopped $?"\nread go\n'
            with self.subTest(name), self.job_control_shell(script, cwd) as run:
                if first_stop:
                    self.assertTrue(run.wait_for_mode(raw=True))
                    os.killpg(os.tcgetpgrp(run.master), first_stop)
                self.assertTrue(wait_until(lambda: b"stopped" in run.output, 60), run.output)
                code = int(run.output.split(b"stopped ")[1].split(b"\r")[0])
                self.assertIn(code, (128 + signal.SIGTTOU, 128 + signal.SIGTTIN))
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                pid = [p for p in session_members(run.proc.pid) if p != run.proc.pid][0]
                os.kill(pid, signal.SIGTERM)
                os.kill(pid, signal.SIGCONT)
                # Ended by SIGTERM, and left for the shell to collect.
                self.assertTrue(wait_until(lambda: process_state(pid)[0] == "Z", 30))
                self.assertEqual(process_state(pid)[1] & 0x7F, signal.SIGTERM)
                run.send(b"go\n")
                self.assertEqual(run.wait(SETTLE * 5), 0)
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)

    @unittest.skipIf(UNDER_WINE, "job control is the Linux port's")
    def test_stopped_at_a_pause_the_terminal_goes_back_and_fg_resumes_the_pause(self):
        # Ctrl+Z is a key at the pause; SIGTSTP comes from elsewhere.
        cwd = fresh_dir("tstp")
        script = ('"$IXD" plain.pdf\necho "stopped $?"\nread go\nfg >/dev/null\n'
                  'echo "status $?"\n')
        with self.job_control_shell(script, cwd) as run:
            self.assertTrue(run.wait_for_mode(raw=True))
            os.killpg(os.tcgetpgrp(run.master), signal.SIGTSTP)
            self.assertTrue(wait_until(lambda: b"stopped" in run.output, 60), run.output)
            self.assertIn(b"stopped %d\r\n" % (128 + signal.SIGTSTP), run.output)
            self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
            run.send(b"go\n")
            # In the foreground again, the pause reads a key raw once more.
            self.assertTrue(run.wait_for_mode(raw=True))
            run.send(b"k")
            self.assertTrue(wait_until(lambda: b"status" in run.output, 60), run.output)
            self.assertIn(b"status 0\r\n", run.output)
            self.assertEqual(run.wait(SETTLE * 5), 0)
            self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
            self.assertEqual(run.prompts(), 1)

    @unittest.skipUnless(UNDER_WINE, "the Windows console's wide output")
    def test_long_name_in_any_script_on_the_console(self):
        # The name goes to the console in pieces of at most 1024 bytes, each
        # ending before a byte that starts a character: 1024 falls inside
        # the 342nd three-byte character here. The line feed in it becomes
        # a new line.
        name = "\u65e5\u672c" * 200 + "\n\u03a9mega.pdf"
        cwd = fresh_dir("long-name")
        expected = open_error(name).encode()
        with PtyRun([name], cwd, columns=2000) as run:
            run.wait_for_prompt()
            run.send(b"x")
            self.assertEqual(run.wait(SETTLE * 5), 1)
            # The key may show after the program has ended.
            self.assertEqual(on_screen(run.output)[:len(expected)], expected)


def pending_input(terminal):
    """What is still waiting to be read at the terminal."""
    mode = termios.tcgetattr(terminal)
    raw = list(mode)
    raw[3] &= ~termios.ICANON
    raw[6] = list(mode[6])
    raw[6][termios.VMIN] = 0
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(terminal, termios.TCSANOW, raw)
    try:
        return os.read(terminal, 100)
    finally:
        termios.tcsetattr(terminal, termios.TCSANOW, mode)


def on_screen(output):
    """The text that a Wine console wrote to the terminal: a move of the
    cursor to the right as the blanks it stands for, other control
    sequences and carriage returns taken out."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), bytes(output))
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")


GROUPS = {"console": Console, "writers": Writers, "faults": Faults, "extremes": Extremes,
          "shell": Shell, "large": Large, "pause": Pause, "names": Names}


def main():
    global IXD, IXD_LEGACY, MAKE_JPEG, WORK, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--ixd", required=True)
    parser.add_argument("--ixd-legacy", default="", help="the build without the UTF-8 code page")
    parser.add_argument("--ixd-version", required=True, help="the version ixd reports")
    parser.add_argument("--make-jpeg", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("tests", nargs="*", help="test method names")
    options = parser.parse_args()
    IXD = os.path.abspath(options.ixd)
    IXD_LEGACY = options.ixd_legacy and os.path.abspath(options.ixd_legacy)
    VERSION = options.ixd_version
    MAKE_JPEG = os.path.abspath(options.make_jpeg)
    WORK = os.path.abspath(options.work)
    os.makedirs(WORK, exist_ok=True)
    loader = unittest.TestLoader()
    cls = GROUPS[options.group]
    suite = (unittest.TestSuite(cls(name) for name in options.tests) if options.tests
             else loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
