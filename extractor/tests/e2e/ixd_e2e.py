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
import resource
import shlex
import shutil
import signal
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
    """ixd reads its input from a pipe: once it has made its folder,
    plant(cwd, folder) puts an entry named page0001.jpg there, then the PDF
    is sent. So the entry is there before ixd reaches the second image,
    as if another process had raced it."""
    def run(test, cwd):
        fifo = os.path.join(cwd, "pipe.pdf")
        os.mkfifo(fifo)
        out = os.path.join(cwd, "PDF_to_JPG_files")
        proc = subprocess.Popen(WINE + [IXD, "pipe.pdf", "/NOASK"], cwd=cwd, umask=umask,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            with open(fifo, "wb") as writer:
                deadline = time.monotonic() + 30
                while not os.path.isdir(out) and time.monotonic() < deadline:
                    time.sleep(0.02)
                plant(cwd, os.path.join(out, "page0001.jpg"))
                writer.write(image_pdf([b"first", b"second"]))
            stdout, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, stdout, cwd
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


def locked_out(test, cwd):
    """With umask 777 the new folder has no permission bits, so a user
    without root's override cannot enter it. As root, ixd runs as user
    65534 from a copy in a fresh folder under /tmp, since the build tree
    may lie where that user cannot reach (a clone under /root)."""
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
    return run_ixd(["doc.pdf"], cwd, program=program, umask=0o777, **user) + (cwd,)


def nothing_entered(test, cwd):
    test.assertEqual(sorted(os.listdir(cwd)), ["PDF_to_JPG_files", "doc.pdf"])
    os.chmod(os.path.join(cwd, "PDF_to_JPG_files"), 0o755)
    test.assertEqual(output_files(cwd), {})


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
    cannot_create = "\n" + create_error("page0001.jpg")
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
        Fault("output folder that cannot be entered",
              "Wine gives no sound way to make a directory that was just created impossible "
              "to enter" if UNDER_WINE else None,
              locked_out, 2, DIRECTORY_NOT_ENTERED, nothing_entered),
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
        # written after the reader has gone. Images at the start, in the
        # middle and at the end. The middle one is a JPEG followed by 48 MiB
        # of zeros, so it stays open while about 30 KB of messages are
        # written: were its file descriptor 1, they would land in it.
        cls.jpegs = [read_file(make_jpeg(40, 30, 11)), read_file(make_jpeg(1300, 1000, 6)),
                     read_file(make_jpeg(300, 200, 12))]
        middle_size = 48 * 2**20
        cls.images = [cls.jpegs[0], cls.jpegs[1].ljust(middle_size, b"\0"), cls.jpegs[2]]
        size = 256 * 2**20
        middle = 100 * 2**20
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
        for closed in ("<&- >&-", ">&-", "<&- >&- 2>&-"):
            with self.subTest(closed):
                cwd = self.folder_with_big_pdf("closed")
                self.assertEqual(run_shell("ixd big.pdf /NOASK " + closed, cwd), (0, b""))
                self.assertEqual(list(output_files(cwd).values()), self.images)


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
        code, out = run_ixd(["\u03a9mega.pdf", "/NOASK"], cwd, program=IXD_LEGACY)
        self.assertEqual(code, 1)
        self.assertTrue(out.startswith(console_bytes("\nIXD ERROR     Error opening input PDF ")),
                        out)
        self.assertIsNone(output_files(cwd))  # so Omega.pdf was not read
        pdf = image_pdf([b"ascii"])
        write_file(os.path.join(cwd, "plain.pdf"), pdf)
        code, out = run_ixd(["plain.pdf", "/NOASK"], cwd, program=IXD_LEGACY)
        self.assertEqual((code, out), (0, console_bytes("\n" + summary(len(pdf), 1))))
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"ascii"})


class PtyRun:
    """ixd started in a new session whose controlling terminal is a fresh
    pseudo-terminal. Standard input is the terminal or a file; standard
    output the terminal or a pipe."""

    def __init__(self, args, cwd, stdin=None, stdout_to_terminal=True, preexec_fn=None):
        self.master, self.slave = pty.openpty()
        slave = self.slave
        self.initial_mode = termios.tcgetattr(slave)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            if preexec_fn:
                preexec_fn()

        self.proc = subprocess.Popen(
            WINE + [IXD] + args, cwd=cwd, preexec_fn=take_terminal, pass_fds=(slave,),
            stdin=slave if stdin is None else stdin,
            stdout=slave if stdout_to_terminal else subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.output = bytearray()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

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
        deadline = time.monotonic() + timeout
        while (self.prompts() < count and self.proc.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.05)

    def send(self, key):
        os.write(self.master, key)

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def kill(self):
        """Ends the program and whatever it started in its session (a Wine
        console host, say), and checks that nothing of it is left."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(30)
        deadline = time.monotonic() + 30
        while session_members(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        return session_members(self.proc.pid)

    def close(self):
        if self.proc.poll() is None:
            self.kill()
        os.close(self.slave)
        self.reader.join(5)
        os.close(self.master)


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
        run = PtyRun(args, cwd)
        try:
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
        finally:
            run.close()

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
        run = PtyRun(["doc.pdf", "/NOASK"], cwd, preexec_fn=limit_file_size(1000))
        try:
            run.wait_for_prompt()
            with self.assertRaises(subprocess.TimeoutExpired):
                run.wait(SETTLE)
            run.send(b"x")
            self.assertEqual(run.wait(SETTLE * 5), 3)
            self.assertIn(b"Can not write output file", bytes(run.output))
        finally:
            run.close()

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_key_comes_from_the_terminal_and_its_mode_is_restored(self):
        cwd = fresh_dir("stdin")
        keys_path = os.path.join(cwd, "keys.txt")
        write_file(keys_path, b"yyyy\n")
        with open(keys_path, "rb") as keys:
            run = PtyRun([], cwd, stdin=keys, stdout_to_terminal=True)
            try:
                run.wait_for_prompt()
                with self.assertRaises(subprocess.TimeoutExpired):
                    run.wait(SETTLE * 2)
                # The pause reads the terminal raw: no echo, no line editing.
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
            finally:
                run.close()

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_signal_during_a_pause_restores_the_terminal_and_ends_the_program(self):
        cwd = fresh_dir("signal")
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                run = PtyRun([], cwd)
                try:
                    run.wait_for_prompt()
                    deadline = time.monotonic() + 30
                    while (termios.tcgetattr(run.slave) == run.initial_mode
                           and time.monotonic() < deadline):
                        time.sleep(0.02)
                    self.assertNotEqual(termios.tcgetattr(run.slave), run.initial_mode)
                    os.kill(run.proc.pid, number)
                    # Ended by that signal, as the caller must see it.
                    self.assertEqual(run.wait(SETTLE * 5), -number)
                    self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                finally:
                    run.close()

    @unittest.skipUnless(UNDER_WINE, "under Wine only")
    def test_redirected_standard_input_still_waits(self):
        # A Wine console whose standard input is redirected gets no keys: the
        # pause has to wait until the program is killed.
        cwd = fresh_dir("stdin")
        keys_path = os.path.join(cwd, "keys.txt")
        write_file(keys_path, b"yyyy\r\n")
        with open(keys_path, "rb") as keys:
            run = PtyRun([], cwd, stdin=keys, stdout_to_terminal=True)
            try:
                with self.assertRaises(subprocess.TimeoutExpired):
                    run.wait(SETTLE)
                self.assertEqual(run.kill(), [])
            finally:
                run.close()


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
