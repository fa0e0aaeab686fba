#!/usr/bin/env python3
"""End-to-end tests of the ixd program.

    ixd_e2e.py --ixd PROGRAM [--ixd-legacy PROGRAM] --ixd-version VERSION
               --make-jpeg SCRIPT --work DIR GROUP [TEST...]
    ixd_e2e.py --list-groups

Runs the real program (under $WINE when that variable is set, with one Wine
server kept for the group) in fresh directories below DIR. GROUP picks one
test class, named in lower case; --list-groups prints them all, one a line,
and the build makes one CTest test of each. The command line is the one of
tests/e2e_runner.py. Fixtures are made here: JPEG files by make-jpeg.py, PDFs
by img2pdf, reportlab and mutool, or as a few literal bytes. What the tests
share is in ixd_support.py.
"""
import base64
import itertools
import os
import random
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from typing import Callable, NamedTuple, Optional

# The runner that the end-to-end scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
import e2e_runner  # noqa: E402

from ixd_support import (
    DEBIAN_PYTHON, DIRECTORY_EXISTS, DIRECTORY_NOT_ENTERED, HELP, PATIENCE, PROMPT, SETTINGS,
    SETTLE, UNDER_WINE, USAGE, WINE, WINE_IGNORES_XFSZ, Copy, Fifo, Folder, Link, PlainRun,
    Prefix, PtyRun, check_plain_run, configure, console_bytes, copy_into_root, create_error,
    dictionary_entries, expected_scan_output, fresh_dir, image_object, image_pdf,
    in_a_root_as_nobody, limit_file_size, make_jpeg, open_error, output_files, page_names,
    pages, pending_input, process_state, program_prompt, progress, read_error, read_file,
    root_change_refusal, run_ixd, run_shell, screen_of, session_members, sparse_file, summary,
    table_keywords, wait_until, warning, without_dev_null, write_error, write_file)


def img2pdf(jpegs, pdf_path):
    """Makes pdf_path of the JPEG files jpegs with img2pdf; returns its path."""
    subprocess.run(["img2pdf", "--producer", "", "--creationdate", "", "--moddate", ""]
                   + jpegs + ["-o", pdf_path], check=True, timeout=120)
    return pdf_path


def plain_runs():
    """Every plain run, made when the tests run (some fixtures need the work
    folder, the keyword table or the settings)."""
    wine_only = None if UNDER_WINE else "Windows names and devices"
    native_only = "the Linux port's" if UNDER_WINE else None
    names_only_under_wine = (None if UNDER_WINE
                             else "native file names are bytes, passed on unchanged")

    def run(name, layout, args, code, text, out=None, **more):
        return PlainRun(name, layout, args, code, text, out, **more)

    rows = []

    # -- The command line and its messages ------------------------------------
    rows += [
        run("usage without arguments", {}, [], 0, USAGE),
        run("help /?", {}, ["/?"], 0, HELP),
        run("help -h", {}, ["-h"], 0, HELP),
        run("help --help", {}, ["--help"], 0, HELP),
        run("version", {}, ["--version"], 0, "ixd %s\n" % SETTINGS.version),
    ]
    # "*.pdf" reaches the program unexpanded and names no file; a first
    # argument that looks like a switch but is none is a file name.
    two_pdfs = {"a.pdf": image_pdf([b"AAAA"]), "b.pdf": image_pdf([b"BBBB"])}
    rows += [run("cannot be opened: %s" % " ".join(args), two_pdfs, args, 1, open_error(args[0]))
             for args in (["missing.pdf"], ["missing.pdf", "/NOASK"], ["*.pdf"], ["-x.pdf"])]
    # The switch changes only the pauses; the printed text is the same.
    images = [b"\xff\xd8one\xff\xd9", b"\xff\xd8two\xff\xd9"]
    pdf = image_pdf(images)
    rows += [run("quoted name with blanks: %s" % " ".join(args), {"my doc.pdf": pdf}, args, 0,
                 "\n" + summary(len(pdf), 2), pages(images))
             for args in (["my doc.pdf"], ["my doc.pdf", "/NOASK"], ["my doc.pdf", "/noask"],
                          ["my doc.pdf", "extra", "/NOASK"], ["my doc.pdf", "x/NOASKy"])]
    pdf = image_pdf([b"DATA"])
    rows.append(run("relative input name, taken from the starting folder", {"in/doc.pdf": pdf},
                    ["in\\doc.pdf" if UNDER_WINE else "in/doc.pdf"], 0,
                    "\n" + summary(len(pdf), 1), {"page0000.jpg": b"DATA"}))
    pdf = image_pdf([b"abcd", b"efghij"], declared=[5, 6])
    rows.append(run("length warnings", {"doc.pdf": pdf}, ["doc.pdf", "/NOASK"], 0,
                    "\n" + warning(5, 4, "page0000.jpg") + summary(len(pdf), 2),
                    {"page0000.jpg": b"abcd", "page0001.jpg": b"efghij"}))

    # -- Output folder already there: left as it is ----------------------------
    old = {"doc.pdf": image_pdf([b"NEW!"]), "PDF_to_JPG_files/page0000.jpg": b"old"}
    rows += [run("output folder exists: %s" % " ".join(args), old, args, 2, DIRECTORY_EXISTS)
             for args in (["doc.pdf"], ["doc.pdf", "/NOASK"])]
    # A second run in the same folder meets the folder that the first made.
    pdf = image_pdf([b"\xff\xd8ab\xff\xd9"])
    rows += [
        run("first run", {"doc.pdf": pdf}, ["doc.pdf", "/NOASK"], 0,
            "\n" + summary(len(pdf), 1), {"page0000.jpg": b"\xff\xd8ab\xff\xd9"}),
        run("second run", {"doc.pdf": pdf, "PDF_to_JPG_files/page0000.jpg": b"\xff\xd8ab\xff\xd9"},
            ["doc.pdf", "/NOASK"], 2, DIRECTORY_EXISTS),
        run("output folder name taken by a file",
            {"doc.pdf": image_object(1, b"DATA"), "PDF_to_JPG_files": b"not a directory\n"},
            ["doc.pdf", "/NOASK"], 2, DIRECTORY_EXISTS),
        run("output folder name taken by a link to a folder outside",
            {"doc.pdf": image_object(1, b"DATA"), "outside": Folder(),
             "PDF_to_JPG_files": Link("outside")},
            ["doc.pdf", "/NOASK"], 2, DIRECTORY_EXISTS),
    ]

    # -- Input that is no file on disk -------------------------------------------
    # Windows cannot open a directory as a file; Linux opens it and then
    # fails to read: an error, not an empty scan.
    rows += [
        run("folder as input", {"folder.pdf": Folder()}, ["folder.pdf"], 1,
            open_error("folder.pdf"), skip=wine_only),
        run("folder as input", {"folder.pdf": Folder()}, ["folder.pdf"], 1,
            "\n" + read_error("folder.pdf"), {}, skip=native_only),
    ]
    # Windows opens a device for a device name, with any extension and in
    # any folder, though a file of that name stands there; reading AUX or
    # COM1 may wait for ever, NUL reads as empty. A pipe may never end
    # either. ixd.exe takes only a file on disk. Natively a FIFO is read like
    # a file (Shell.test_input_from_a_fifo).
    pdf = image_pdf([b"REAL"])
    devices = {"nul.pdf": pdf, "pipe.pdf": Fifo()}
    rows += [run("device name %s" % name, devices, [name, "/NOASK"], 1, open_error(name),
                 skip=wine_only)
             for name in ("nul.pdf", "aux.pdf", "com1.pdf", "NUL", "sub\\con.pdf", "pipe.pdf")]
    rows.append(run("nul.pdf is a file", devices, ["nul.pdf", "/NOASK"], 0,
                    "\n" + summary(len(pdf), 1), {"page0000.jpg": b"REAL"}, skip=native_only))

    # -- File names in any script: ixd.exe opens exactly the file named ---------
    pdf = image_pdf(images)
    for kind, name in [("Greek", "\u03a9mega.pdf"), ("Cyrillic", "\u041a\u0438\u0440.pdf"),
                       ("CJK", "\u65e5\u672c\u8a9e.pdf"), ("emoji", "\U0001f600.pdf"),
                       ("combining accent", "e\u0301.pdf"), ("fullwidth quote", "a\uff02b.pdf"),
                       ("folder", "\u65e5\u672c/\u62a5\u544a.pdf")]:
        # Omega.pdf: what a best-fit conversion of the Greek name would open.
        rows.append(run("name in %s" % kind, {name: pdf, "Omega.pdf": image_pdf([b"decoy"])},
                        [name.replace("/", "\\"), "/NOASK"], 0, "\n" + summary(len(pdf), 2),
                        pages(images), skip=names_only_under_wine))
    rows += [run("missing file named in UTF-8: %s" % name, {}, [name], 1, open_error(name),
                 skip=names_only_under_wine)
             for name in ("\u03a9mega.pdf", "\U0001f600.pdf", "\u65e5\u672c\\\u62a5\u544a.pdf")]
    # Without the UTF-8 code page a name is refused, not changed. Only the
    # two arguments that ixd reads are checked: the program's own folder and
    # further arguments may hold any character.
    legacy = SETTINGS.ixd_legacy
    legacy_skip = names_only_under_wine or (
        None if legacy else "no build without the UTF-8 code page in this configuration")
    pdf = image_pdf([b"ascii"])
    legacy_folder = {"\u03a9mega.pdf": image_pdf([b"one", b"two"]),
                     "Omega.pdf": image_pdf([b"decoy"]), "plain.pdf": pdf}
    refused = Prefix("\nIXD ERROR     Error opening input PDF ")
    in_folder = "\u03a9tools/" + os.path.basename(legacy)
    rows += [
        run("legacy code page: name outside it", legacy_folder, ["\u03a9mega.pdf", "/NOASK"], 1,
            refused, skip=legacy_skip, program=legacy),
        # Fullwidth letters, which a best-fit conversion makes /NOASK.
        run("legacy code page: switch outside it", legacy_folder,
            ["plain.pdf", "\uff0f\uff2e\uff2f\uff21\uff33\uff2b"], 1, refused, skip=legacy_skip,
            program=legacy),
        run("legacy code page: program in a folder outside it",
            dict(legacy_folder, **{in_folder: Copy(legacy)}), ["plain.pdf", "/NOASK"], 0,
            "\n" + summary(len(pdf), 1), {"page0000.jpg": b"ascii"}, skip=legacy_skip,
            program=in_folder),
        run("legacy code page: ignored argument outside it", legacy_folder,
            ["plain.pdf", "/NOASK", "\u03a9"], 0, "\n" + summary(len(pdf), 1),
            {"page0000.jpg": b"ascii"}, skip=legacy_skip, program=legacy),
    ]

    # -- Inputs made only of keywords ------------------------------------------
    # The table's keywords in the order in which ixd tries them, four times.
    # The first round arms the scanner at /DCTDecode, and /Length finds no
    # digit (0). The second round's stream CR LF opens page0000.jpg, which
    # takes every keyword after it up to the next end keyword, the
    # /DCTDecode among them; so every second round yields an image.
    keywords = table_keywords()
    opened = keywords.index(b"stream\r\n") + 1
    data = b"".join(itertools.takewhile(lambda k: not k.endswith(b"endstream"),
                                        keywords[opened:]))
    pdf = b"".join(keywords) * 4
    rows.append(run("only keywords, in the order they are tried", {"in.pdf": pdf},
                    ["in.pdf", "/NOASK"], 0,
                    "\n" + warning(0, len(data), "page0000.jpg") +
                    warning(0, len(data), "page0001.jpg") + summary(len(pdf), 2),
                    {"page0000.jpg": data, "page0001.jpg": data}))
    # Keywords that never meet an armed start, or a start with no data.
    for name, pdf, out in [
            ("ends and starts only", b"endstream stream\r\n\rendstream" * 3, {}),
            ("empty image", b"/DCTDecode stream\r\n\r\nendstream", {"page0000.jpg": b""})]:
        rows.append(run(name, {"in.pdf": pdf}, ["in.pdf", "/NOASK"], 0,
                        "\n" + summary(len(pdf), len(out)), out))

    # -- /Length numbers past the window ---------------------------------------
    # The window holds 13 bytes after /Length: with a blank first, 12 digits
    # are read; without one, 13; the rest is cut off.
    for key, declared in [(b"/Length 9999999999999", 999999999999),
                          (b"/Length9999999999999999", 9999999999999),
                          (b"/Length 4294967300", 4294967300)]:
        pdf = b"1 0 obj\n<</Filter /DCTDecode " + key + b">>\nstream\nABCD\nendstream\n"
        rows.append(run(key.decode(), {"in.pdf": pdf}, ["in.pdf", "/NOASK"], 0,
                        "\n" + warning(declared, 4, "page0000.jpg") + summary(len(pdf), 1),
                        {"page0000.jpg": b"ABCD"}))

    # -- Input that ends inside or just after an image ------------------------
    paths = [make_jpeg(40, 30, 7), make_jpeg(300, 200, 8)]
    jpegs = [read_file(path) for path in paths]
    pdf = read_file(img2pdf(paths, os.path.join(SETTINGS.work, "cut.pdf")))
    second = pdf.index(jpegs[1])
    end = second + len(jpegs[1])
    for name, size, kept, counted in [
            # Cut inside the second image: every byte up to the end is kept,
            # the image is not counted and no warning is printed.
            ("inside", second + 1000, [jpegs[0], jpegs[1][:1000]], 1),
            ("one byte short", end - 1, [jpegs[0], jpegs[1][:-1]], 1),
            # endstream is the file's last keyword, within its last 19 bytes.
            ("after endstream", end + len(b"\nendstream"), jpegs, 2)]:
        rows.append(run("input ending %s an image" % name, {"cut.pdf": pdf[:size]}, ["cut.pdf"],
                        0, "\n" + summary(size, counted), pages(kept)))

    # A file that states more bytes than it holds, and that nobody cuts: the
    # short read is its end. sysfs states a page for a few bytes. Wine maps
    # such a file as that page, zeros past its bytes: those were never in
    # the file, so the run stops with a read error.
    online = "/sys/devices/system/cpu/online"
    if os.path.exists(online):
        rows.append(run("file stating more bytes than it holds", {}, [online],
                        1 if UNDER_WINE else 0,
                        "\n" + read_error(online) if UNDER_WINE
                        else "\n" + summary(len(read_file(online)), 0), {}))

    return rows


class IxdTestCase(unittest.TestCase):
    maxDiff = None

    def assertRun(self, args, cwd, code, text, **kwargs):
        got_code, got = run_ixd(args, cwd, **kwargs)
        self.assertEqual(got, console_bytes(text), args)
        self.assertEqual(got_code, code, args)

    def assertPaused(self, run, text, what=None):
        """The program waits for a key with text, all it has written, on
        the screen. Fails as soon as the screen departs from text, with
        the difference."""
        expected = screen_of(text)
        paused, shown = run.wait_for_pause(expected)
        self.assertEqual(shown, expected, what)
        self.assertTrue(paused, ("no pause at", what, bytes(run.output)))

    def assertScreen(self, run, text, what=None):
        """The screen shows text, all the program has written (it may come
        after the program has ended); fails as soon as it departs from it."""
        self.assertEqual(run.wait_for_screen(screen_of(text)), screen_of(text), what)

    def assertWaits(self, run, what):
        """The program, shown at a prompt, is still there SETTLE seconds
        later: the one kind of check that takes a time."""
        with self.assertRaises(subprocess.TimeoutExpired, msg=(what, "no wait", run.output)):
            run.wait(SETTLE)

    def assertNothingLeftToRead(self, run, what):
        """Natively: every key sent was read. A key left in the terminal
        means a pause that went on without reading its key."""
        if not UNDER_WINE:
            self.assertEqual(pending_input(run.slave), b"", what)

    def run_with_keys(self, args, cwd, texts):
        """Runs ixd in a terminal that shows texts, one after the other,
        and presses a key at the pause after each but the last, as soon as
        the program waits there; returns the exit code. After the last key
        the program must end by itself, having shown the last text and no
        more; natively no key may be left unread. (Messages that do not
        wait show the prompt as well.)"""
        with PtyRun(args, cwd) as run:
            shown = ""
            for count, text in enumerate(texts[:-1], 1):
                shown += text
                self.assertPaused(run, shown, (args, count))
                run.send(b"x")
            code = run.wait(PATIENCE)
            self.assertScreen(run, shown + texts[-1], args)
            self.assertNothingLeftToRead(run, args)
            return code


class Runs(IxdTestCase):
    """Plain runs: files in, arguments, exit code, standard output, files out."""

    def test_plain_runs(self):
        for row in plain_runs():
            check_plain_run(self, row)

    def test_prompt_is_the_programs(self):
        # Every text of the tests is built from PROMPT.
        self.assertEqual(PROMPT, program_prompt())

    def test_fuzz_dictionary_holds_every_keyword(self):
        # The fuzzers find a keyword's paths only when their dictionary has it.
        entries = dictionary_entries()
        for keyword in table_keywords():
            self.assertIn(keyword, entries, "fuzz/extractor.dict lacks %r" % keyword)


class ManyImages(IxdTestCase):
    """More than 10000 images: a group of its own, as it takes about as long
    as all the other plain runs, so that CTest runs it beside them."""

    def test_more_than_ten_thousand_images(self):
        many = [b"IMG%05d" % i for i in range(10002)]
        pdf = image_pdf(many)
        check_plain_run(self, PlainRun(
            "more than ten thousand images", {"many.pdf": pdf}, ["many.pdf", "/NOASK"], 0,
            expected_scan_output(pdf, many),
            dict(zip(page_names(10000) + ["page10000.jpg", "page10001.jpg"], many)),
            timeout=300))


class Writers(IxdTestCase):
    """PDFs from third-party writers: the files extracted are the JPEG files
    that went in, and what poppler's and MuPDF's tools extract."""

    @classmethod
    def setUpClass(cls):
        # A tiny image, a middle one, and one larger than the pieces in which
        # ixd writes an image on Linux (256 KiB), so that one image takes
        # several there.
        cls.jpegs = [make_jpeg(40, 30, 4), make_jpeg(300, 200, 5), make_jpeg(1300, 1000, 6)]
        cls.jpeg_bytes = [read_file(p) for p in cls.jpegs]
        assert len(cls.jpeg_bytes[2]) > 300000, len(cls.jpeg_bytes[2])

    def check_pdf(self, name, pdf_path, expected):
        """Runs ixd on the PDF at pdf_path as a plain run that extracts
        expected, the raw stream contents in file order; returns them."""
        pdf = read_file(pdf_path)
        check_plain_run(self, PlainRun(name, {"in.pdf": pdf}, ["in.pdf", "/NOASK"], 0,
                                       expected_scan_output(pdf, expected), pages(expected)))
        return expected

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
        pdf_path = img2pdf(self.jpegs, os.path.join(fresh_dir("img2pdf"), "img2pdf.pdf"))
        self.reference_tools_agree(pdf_path, self.check_pdf("img2pdf", pdf_path, self.jpeg_bytes))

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
        self.reference_tools_agree(pdf_path, self.check_pdf("reportlab", pdf_path, self.jpeg_bytes))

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
        self.reference_tools_agree(pdf_path, self.check_pdf("mutool", pdf_path, in_file_order))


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
        script = WINE_IGNORES_XFSZ + "ulimit -f %d\nixd doc.pdf /NOASK\n" % blocks
        return run_shell(script, cwd) + (cwd,)
    return run


def letters(count, seed):
    """count capital letters, the same for the same seed: image data in which
    no keyword can show."""
    return bytes(random.Random(seed).choices(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", k=count))


def image_cut_at(data, stored):
    """The only image holds the first stored bytes of data."""
    def check(test, cwd):
        test.assertEqual(output_files(cwd), {"page0000.jpg": data[:stored]})
    return check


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
        program = shutil.copy2(SETTINGS.ixd, place)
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


def another_user_refusal():
    """None when as_another_user can run ixd here; else why not. Root must
    be able to become user 65534 and give it a folder, which a container
    that maps no user but root withholds."""
    if os.getuid() != 0:
        return None
    place = tempfile.mkdtemp(prefix="ixd-e2e-probe-", dir="/tmp")
    try:
        os.chown(place, 65534, 65534)
        subprocess.run(["true"], user=65534, group=65534, extra_groups=[], check=True,
                       timeout=60)
    except (OSError, subprocess.SubprocessError) as error:
        return "cannot run a program as user 65534 here: %s" % error
    finally:
        shutil.rmtree(place, ignore_errors=True)
    return None


def nothing_entered(test, cwd):
    test.assertEqual(sorted(os.listdir(cwd)), ["PDF_to_JPG_files", "doc.pdf"])
    os.chmod(os.path.join(cwd, "PDF_to_JPG_files"), 0o755)
    test.assertEqual(output_files(cwd), {})


def extracted_into_a_folder_it_cannot_list(test, cwd):
    # The mask leaves the image write-only too; the checker, root or the
    # user who ran ixd, opens both up before it reads them.
    out = os.path.join(cwd, "PDF_to_JPG_files")
    image = os.path.join(out, "page0000.jpg")
    test.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o300)
    test.assertEqual(stat.S_IMODE(os.stat(image).st_mode), 0o200)
    os.chmod(out, 0o755)
    os.chmod(image, 0o644)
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
    # Wine's server makes the folders, with its own mask: the group's kept
    # server has the usual one, whatever mask the run has. (A server that
    # the run started would take the run's mask, and write the prefix's
    # registry with it.)
    wine_umask = ("Wine's server, not ixd.exe, makes the folder, with its own mask"
                  if UNDER_WINE else None)
    cannot_create = "\n" + warning(9, 5, "page0000.jpg") + create_error("page0001.jpg")
    # As root with umask 000 the new folder is open to every user, who may
    # put a link in it.
    link_umask = 0
    return [
        Fault("no descriptor left for the image file", not_under_wine, descriptor_limit, 3,
              "\n" + create_error("page0000.jpg"), no_output_files({})),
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
        # A write that stores part of its piece: every byte it stored is in
        # the image, and each progress line up to the failing byte is shown,
        # as writing byte by byte would.
        Fault("file size limit inside a piece, one progress line", None,
              file_size_limit([letters(1000000, 1)], 293), 3,
              "\n" + progress(100000, 0) + write_error("page0000.jpg"),
              image_cut_at(letters(1000000, 1), 293 * 512)),
        Fault("file size limit inside a piece, its last progress line", None,
              file_size_limit([letters(1000000, 2)], 586), 3,
              "\n" + "".join(progress(n, 0) for n in (100000, 200000, 300000)) +
              write_error("page0000.jpg"),
              image_cut_at(letters(1000000, 2), 586 * 512)),
        # umask 777: the new folder has no permission bits.
        Fault("output folder that cannot be entered",
              "Wine gives no sound way to make a directory that was just created impossible "
              "to enter" if UNDER_WINE else another_user_refusal(),
              as_another_user(0o777), 2, DIRECTORY_NOT_ENTERED, nothing_entered),
        # umask 0477: the new folder has mode -wx, which is enough to enter
        # it and make files there.
        Fault("output folder that can be entered but not listed",
              wine_umask or another_user_refusal(),
              as_another_user(0o477), 0, "\n" + summary(len(image_pdf([b"DATA"])), 1),
              extracted_into_a_folder_it_cannot_list),
    ]


class Faults(IxdTestCase):
    """Output that cannot be created, written or entered, and limits."""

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
        pdf = os.path.join(SETTINGS.work, "late-image.pdf")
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
                proc = subprocess.Popen(WINE + [SETTINGS.ixd, "doc.pdf", "/NOASK"], cwd=cwd,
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


class Large(IxdTestCase):
    """Counts past the 32-bit range."""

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
        cls.pdf = os.path.join(SETTINGS.work, "big.pdf")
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

        def as_typed(closed, cwd):
            return cwd, "ixd big.pdf /NOASK " + closed

        def without_dev(closed, cwd):
            return cwd, (" ".join(empty_dev) + " sh -c 'mount -t tmpfs none /dev && "
                         "exec \"$IXD\" big.pdf /NOASK " + closed + "'")

        def in_a_root_it_cannot_list(closed, cwd):
            # A service's own root folder of mode 0711, with no /dev, and a
            # user who may enter / but not list it. It has /proc, which a
            # build with AddressSanitizer needs to start.
            root = os.path.join(cwd, "root")
            run = os.path.join(root, "run")
            os.makedirs(run)
            copy_into_root(root, SETTINGS.ixd)
            os.link(self.pdf, os.path.join(run, "big.pdf"))
            os.chown(run, 65534, 65534)
            os.chmod(root, 0o711)
            words = in_a_root_as_nobody(root, "/run") + [SETTINGS.ixd, "big.pdf", "/NOASK"]
            return run, " ".join(shlex.quote(word) for word in words) + " " + closed

        cases = [("<&- >&-", as_typed, None), (">&-", as_typed, None),
                 ("<&- >&- 2>&-", as_typed, None),
                 # A minimal container: no /dev/null to put in their place.
                 ("<&- >&- 2>&-", without_dev,
                  None if empty_dev else "cannot make a mount namespace here"),
                 # Nor may / be opened for reading.
                 ("<&- >&- 2>&-", in_a_root_it_cannot_list, root_change_refusal(SETTINGS.work))]
        for closed, setting, skip in cases:
            with self.subTest(closed=closed, setting=setting.__name__):
                if skip:
                    self.skipTest(skip)
                cwd, script = setting(closed, self.folder_with_big_pdf("closed"))
                self.assertEqual(run_shell(script, cwd), (0, b""))
                self.assertEqual(list(output_files(cwd).values()), self.images)

    @unittest.skipIf(UNDER_WINE, "ixd.exe takes only a file on disk (a row of the plain runs)")
    def test_input_from_a_fifo(self):
        # A FIFO is read like a file, as a pipe from another program may be.
        cwd = fresh_dir("fifo")
        pdf = image_pdf([b"REAL"])
        os.mkfifo(os.path.join(cwd, "pipe.pdf"))
        writer = threading.Thread(target=write_file, args=(os.path.join(cwd, "pipe.pdf"), pdf))
        writer.start()
        self.assertRun(["pipe.pdf", "/NOASK"], cwd, 0, "\n" + summary(len(pdf), 1))
        writer.join(60)
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"REAL"})


# A parent with job control that never takes the terminal back: it starts
# the program in a process group of its own, gives that group the terminal
# and waits for it to end; stops are left alone. Its exit code is 0 when the
# program ended by SIGTERM.
FOREGROUND_JOB = """
import os, signal, sys
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
status = os.waitpid(pid, 0)[1]
sys.exit(0 if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM else 1)
"""


class Pause(IxdTestCase):
    """The pauses in a real pseudo-terminal."""

    def test_which_messages_wait(self):
        cwd = fresh_dir("pauses")
        write_file(os.path.join(cwd, "plain.pdf"), image_pdf([b"abcd"]))
        write_file(os.path.join(cwd, "warn.pdf"), image_pdf([b"abcd"], declared=[5]))
        existing = fresh_dir("pauses-existing")
        os.mkdir(os.path.join(existing, "PDF_to_JPG_files"))
        write_file(os.path.join(existing, "warn.pdf"), image_pdf([b"abcd"], declared=[5]))
        plain = "\n" + summary(len(image_pdf([b"abcd"])), 1)
        warned = "\n" + warning(5, 4, "page0000.jpg")
        warned_summary = summary(len(image_pdf([b"abcd"], declared=[5])), 1)
        cases = [
            # arguments, what is shown before each pause and after the last,
            # exit code
            ([], [USAGE, ""], 0),
            (["/?"], [HELP], 0),          # help and version never wait
            (["-h"], [HELP], 0),
            (["--help"], [HELP], 0),
            (["--version"], ["ixd %s\n" % SETTINGS.version], 0),
            (["plain.pdf"], [plain, ""], 0),
            (["plain.pdf", "/NOASK"], [plain], 0),
            (["warn.pdf"], [warned, warned_summary, ""], 0),
            (["warn.pdf", "/NOASK"], [warned + warned_summary], 0),
            (["warn.pdf", "x/NOASKy"], [warned + warned_summary], 0),
            (["warn.pdf", "/noask"], [warned, warned_summary, ""], 0),
            (["warn.pdf", "extra", "/NOASK"], [warned, warned_summary, ""], 0),
            (["missing.pdf", "/NOASK"], [open_error("missing.pdf"), ""], 1),  # errors always wait
        ]
        for args, texts, code in cases:
            with self.subTest(args=args):
                shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"), ignore_errors=True)
                self.assertEqual(self.run_with_keys(args, cwd, texts), code)
        with self.subTest("existing directory"):
            self.assertEqual(self.run_with_keys(["warn.pdf", "/NOASK"], existing,
                                                [DIRECTORY_EXISTS, ""]), 2)

    def test_ctrl_c_ends_the_pause_like_any_key(self):
        # Ctrl+C is a key once the pause has the console; sent before, it
        # would be a signal, or under Wine a Ctrl+C event. Natively the
        # terminal's mode shows when; a Wine console's mode cannot be seen
        # from here, so the key goes once the pause has waited a while.
        cwd = fresh_dir("ctrlc")
        with PtyRun([], cwd) as run:
            self.assertPaused(run, USAGE)
            if UNDER_WINE:
                self.assertWaits(run, "usage")
            run.send(b"\x03")
            self.assertEqual(run.wait(PATIENCE), 0)
            self.assertNothingLeftToRead(run, "Ctrl+C")

    def test_write_error_waits_despite_noask(self):
        cwd = fresh_dir("pause-nowrite")
        write_file(os.path.join(cwd, "doc.pdf"), image_pdf([b"x" * 5000]))
        with PtyRun(["doc.pdf", "/NOASK"], cwd, preexec_fn=limit_file_size(1000)) as run:
            self.assertPaused(run, "\n" + write_error("page0000.jpg"))
            run.send(b"x")
            self.assertEqual(run.wait(PATIENCE), 3)
            self.assertEqual(run.prompts(), 1)
            self.assertNothingLeftToRead(run, "write error")

    def test_input_cut_short_while_paused_is_a_read_error(self):
        # Another program cuts the input while ixd waits at a warning; what
        # ixd had in view of it is gone when it goes on.
        cwd = fresh_dir("pause-cut")
        pdf = os.path.join(cwd, "doc.pdf")
        write_file(pdf, image_pdf([b"abcd", b"y" * 3000000], declared=[5, 3000000]))
        with PtyRun(["doc.pdf"], cwd) as run:
            warned = "\n" + warning(5, 4, "page0000.jpg")
            self.assertPaused(run, warned)
            os.truncate(pdf, 100000)
            run.send(b"x")
            self.assertPaused(run, warned + progress(100000, 1) + read_error("doc.pdf"))
            run.send(b"x")
            self.assertEqual(run.wait(PATIENCE), 1)
        with open(os.path.join(cwd, "PDF_to_JPG_files", "page0000.jpg"), "rb") as image:
            self.assertEqual(image.read(), b"abcd")

    def test_key_comes_from_the_console_not_from_redirected_standard_input(self):
        cwd = fresh_dir("stdin")
        keys_path = os.path.join(cwd, "keys.txt")
        write_file(keys_path, b"yyyy\r\n")
        with open(keys_path, "rb") as keys, PtyRun([], cwd, stdin=keys) as run:
            self.assertPaused(run, USAGE)
            if UNDER_WINE:
                # A Wine console whose standard input is redirected gets no
                # keys: the pause waits until the program is killed.
                self.assertWaits(run, "standard input redirected")
                self.assertEqual(run.prompts(), 1, run.output)
                self.assertEqual(run.kill(), [])
                return
            # The pause reads the terminal raw: no echo, no line editing.
            during = termios.tcgetattr(run.slave)
            self.assertFalse(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
            run.send(b"k")
            self.assertEqual(run.wait(PATIENCE), 0)
            self.assertEqual(run.prompts(), 1, run.output)
            self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
            # Standard input was never read: its offset is still 0. The key
            # was, so the pause did not end before it.
            self.assertEqual(os.lseek(keys.fileno(), 0, os.SEEK_CUR), 0)
            self.assertNothingLeftToRead(run, "key")
            # The key was not echoed after the last message.
            time.sleep(0.2)
            self.assertScreen(run, USAGE)

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_signal_during_a_pause_restores_the_terminal(self):
        # Every signal that ends a process by default ends ixd by that same
        # signal, with the terminal put back first; one that the caller
        # ignores (as "trap '' SIG" leaves it) stays ignored. 32 and 33 are
        # real-time signals to the kernel that the C library keeps for
        # itself. At a length warning ixd is inside its scan, where its
        # guard of the input's views owns SIGBUS.
        cwd = fresh_dir("signal")
        warned_pdf = image_pdf([b"abcd"], declared=[5])
        write_file(os.path.join(cwd, "warn.pdf"), warned_pdf)
        ending = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
                  signal.SIGABRT, 32, 33, signal.SIGRTMIN + 3]
        usage, at_warning = [], ["warn.pdf"]
        cases = ([(number, False, usage) for number in ending] +
                 [(signal.SIGUSR1, True, usage), (signal.SIGTERM, True, usage),
                  (signal.SIGBUS, False, at_warning), (signal.SIGTERM, False, at_warning),
                  (33, False, at_warning), (signal.SIGBUS, True, at_warning)])
        for number, ignored, args in cases:
            with self.subTest(signal=int(number), ignored=ignored, args=args):
                trap = "trap '' %d\n" % number if ignored else ""
                command = ["sh", "-c", trap + 'exec "$IXD" "$@"', "sh"] + args
                environment = dict(os.environ, IXD=SETTINGS.ixd)
                with PtyRun([], cwd, command=command, env=environment) as run:
                    shown = USAGE if args == usage else "\n" + warning(5, 4, "page0000.jpg")
                    self.assertPaused(run, shown)
                    os.kill(run.proc.pid, number)
                    if ignored:
                        self.assertWaits(run, "ignored signal")
                        self.assertTrue(run.terminal_is_raw())
                        run.send(b"k")
                        if args == at_warning:
                            # The scan goes on to the summary's pause.
                            self.assertPaused(run, shown + summary(len(warned_pdf), 1))
                            run.send(b"k")
                        self.assertEqual(run.wait(PATIENCE), 0)
                    else:
                        # Ended by that signal, as the caller must see it.
                        self.assertEqual(run.wait(PATIENCE), -number)
                    self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"), ignore_errors=True)

    @unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
    def test_a_mode_changed_by_another_program_during_a_pause_is_left_as_it_stands(self):
        # Another program changed the terminal while ixd waited, stty from
        # another terminal, say: it owns the terminal now, and the pause
        # puts nothing back, neither line mode nor echo.
        cwd = fresh_dir("mode-changed")
        for settings in (["raw"], ["-opost"], ["echo"]):
            with self.subTest(settings=settings), PtyRun([], cwd) as run:
                self.assertTrue(run.wait_for_mode(raw=True))
                subprocess.run(["stty"] + settings, stdin=run.slave, check=True, timeout=60)
                changed = termios.tcgetattr(run.slave)
                run.send(b"k")
                self.assertEqual(run.wait(PATIENCE), 0)
                self.assertEqual(termios.tcgetattr(run.slave), changed)
                self.assertNothingLeftToRead(run, settings)

    @unittest.skipUnless(UNDER_WINE, "the Windows console's mode")
    def test_console_mode_changed_by_another_program_during_a_pause_is_left_as_it_stands(self):
        # Another program on ixd's console sets a mode of its own while ixd
        # waits: ixd puts nothing back. Left alone, ixd puts back the whole
        # mode it found, also when a console control event ends it: a Ctrl+C
        # event from another program here, as Wine sends neither Ctrl+Break
        # nor the console closing. That run waits at the input error, which a
        # key would end with 1; the event ends it with STATUS_CONTROL_C_EXIT
        # on Windows, with 0 under Wine 8.
        cwd = fresh_dir("console-mode")
        ixd = "Z:" + SETTINGS.ixd.replace("/", "\\")
        for action, args, codes in (("keep", [], (0,)), ("1", [], (0,)), ("6", [], (0,)),
                                    ("ctrl-c", ["missing.pdf"], (0xC000013A, 0))):
            with self.subTest(action=action), PtyRun(
                    [], cwd, command=WINE + [SETTINGS.mode_probe, action, ixd] + args) as run:
                self.assertTrue(run.wait_for_output(b"mode changed"), bytes(run.output))
                if action != "ctrl-c":
                    run.send(b"x")
                run.wait(PATIENCE)
                modes = run.wait_for_line(rb"modes (\w+) (\w+) exit (\w+)")
                self.assertTrue(modes, bytes(run.output))
                before, after, code = modes.groups()
                expected = before if action in ("keep", "ctrl-c") else action.encode()
                self.assertEqual(int(after, 16), int(expected, 16), bytes(run.output))
                self.assertIn(int(code, 16), codes, bytes(run.output))

    def test_key_that_sends_several_bytes_leaves_nothing_behind(self):
        # Any key ends a pause as one key, one that gives no character (an
        # arrow, a function key) too, and nothing of it is left. Each key
        # ends one of a row of length warnings: anything left of one would
        # end the next pause, and the summary's pause would be over before
        # the last key came. It must still wait. Natively nothing is left
        # for the shell either.
        keys = [("arrow", b"\x1b[A"), ("function key", b"\x1b[15~"), ("F1", b"\x1bOP"),
                ("Alt+x", b"\x1bx"), ("UTF-8 letter", "\u00e9".encode()),
                ("CJK character", "\u65e5".encode()), ("emoji", "\U0001f600".encode())]
        cwd = fresh_dir("keys")
        pdf = image_pdf([b"abcd"] * len(keys), declared=[5] * len(keys))
        write_file(os.path.join(cwd, "warn.pdf"), pdf)
        with PtyRun(["warn.pdf"], cwd) as run:
            shown = "\n"
            for number, (name, key) in enumerate(keys):
                shown += warning(5, 4, "page%04d.jpg" % number)
                self.assertPaused(run, shown, name)
                run.send(key)
            shown += summary(len(pdf), len(keys))
            self.assertPaused(run, shown, "summary")
            self.assertWaits(run, "the summary's pause after the keys")
            self.assertEqual(run.prompts(), len(keys) + 1, bytes(run.output))
            run.send(b"x")
            self.assertEqual(run.wait(PATIENCE), 0)
            if not UNDER_WINE:
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
            self.assertNothingLeftToRead(run, "keys")

    def job_control_shell(self, script, cwd):
        """sh with job control (set -m) in a terminal, as an interactive
        shell runs ixd; script ends each step with a line of its own."""
        write_file(os.path.join(cwd, "plain.pdf"), image_pdf([b"abcd"]))
        return PtyRun([], cwd, command=["sh", "-c", "set -m\n" + script],
                      env=dict(os.environ, IXD=SETTINGS.ixd))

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
                stopped = run.wait_for_line(rb"stopped (\d+)")
                self.assertTrue(stopped, run.output)
                code = int(stopped.group(1))
                self.assertIn(code, (128 + signal.SIGTTOU, 128 + signal.SIGTTIN))
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                pid = [p for p in session_members(run.proc.pid) if p != run.proc.pid][0]
                os.kill(pid, signal.SIGTERM)
                os.kill(pid, signal.SIGCONT)
                # Ended by SIGTERM, and left for the shell to collect.
                self.assertTrue(wait_until(lambda: process_state(pid)[0] == "Z", 30))
                self.assertEqual(process_state(pid)[1] & 0x7F, signal.SIGTERM)
                run.send(b"go\n")
                self.assertEqual(run.wait(PATIENCE), 0)
                self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)

    def stopped_then_fg_and_a_key(self, run, stopped_by):
        """For a job control shell's script that runs ixd, echoes "stopped"
        and its status, reads a line, brings ixd back with fg and echoes
        "status" and its status: ixd stopped by stopped_by with the terminal
        as it found it; brought back, its pause reads a key raw once more,
        and it ends with 0 and the terminal put back."""
        stopped = run.wait_for_line(rb"stopped (\d+)")
        self.assertTrue(stopped, run.output)
        self.assertEqual(int(stopped.group(1)), 128 + stopped_by, run.output)
        self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
        run.send(b"go\n")
        self.assertTrue(run.wait_for_mode(raw=True))
        run.send(b"k")
        status = run.wait_for_line(rb"status (\d+)")
        self.assertTrue(status, run.output)
        self.assertEqual(status.group(1), b"0", run.output)
        self.assertEqual(run.wait(PATIENCE), 0)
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
            self.stopped_then_fg_and_a_key(run, signal.SIGTSTP)
            self.assertEqual(run.prompts(), 1)

    @unittest.skipIf(UNDER_WINE, "job control is the Linux port's")
    def test_in_the_background_with_sigttou_ignored_the_terminal_is_left_alone(self):
        # With SIGTTOU ignored the terminal could be changed from the
        # background; the pause leaves it alone there and stops by SIGTTIN,
        # as any program that reads the terminal, until fg brings it back.
        cwd = fresh_dir("ttou-ignored")
        script = ("trap '' TTOU\n\"$IXD\" plain.pdf &\nwait %1\necho \"stopped $?\"\n"
                  "read go\nfg >/dev/null\necho \"status $?\"\n")
        with self.job_control_shell(script, cwd) as run:
            self.stopped_then_fg_and_a_key(run, signal.SIGTTIN)

    @unittest.skipIf(UNDER_WINE, "job control is the Linux port's")
    def test_stops_and_continues_at_any_moment_of_a_pause(self):
        # SIGCONT and SIGTSTP in quick rounds from another process land
        # anywhere in the pause, its setting up and undoing included. ixd
        # runs as a foreground job whose parent, unlike a shell, never takes
        # the terminal back, so the pause sets itself up again after each
        # continue. Every stop must find the terminal put back, and after
        # the last continue the pause must be whole again: raw, and put back
        # when SIGTERM ends it.
        cwd = fresh_dir("stop-race")
        write_file(os.path.join(cwd, "plain.pdf"), image_pdf([b"abcd"]))
        with PtyRun([], cwd, command=[sys.executable, "-c", FOREGROUND_JOB, SETTINGS.ixd,
                                      "plain.pdf"]) as run:
            self.assertTrue(run.wait_for_mode(raw=True))
            pid = [p for p in session_members(run.proc.pid) if p != run.proc.pid][0]
            for round_number in range(3000):
                os.kill(pid, signal.SIGCONT)
                # SIGTSTP sent at once would find ixd still in the kernel,
                # which stops it again before any of its code runs: it goes
                # from none to 2 ms later, in steps of 20 microseconds.
                resume = time.perf_counter() + round_number % 100 * 0.00002
                while time.perf_counter() < resume:
                    pass
                os.kill(pid, signal.SIGTSTP)
                self.assertTrue(wait_until(lambda: process_state(pid)[0] == "T", 30,
                                           interval=0.0005), round_number)
                self.assertFalse(run.terminal_is_raw(), "stopped raw in round %d" % round_number)
            os.kill(pid, signal.SIGCONT)
            self.assertTrue(run.wait_for_mode(raw=True))
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(run.wait(PATIENCE), 0)
            self.assertEqual(process_state(pid), ("", 0))
            self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)

    @unittest.skipUnless(UNDER_WINE, "the Windows console's wide output")
    def test_long_name_in_any_script_on_the_console(self):
        # The name goes to the console in pieces of at most 1024 bytes, each
        # ending before a byte that starts a character: 1024 falls inside
        # the 342nd three-byte character here. The line feed in it becomes
        # a new line.
        name = "\u65e5\u672c" * 200 + "\n\u03a9mega.pdf"
        cwd = fresh_dir("long-name")
        with PtyRun([name], cwd, columns=2000) as run:
            self.assertPaused(run, open_error(name))
            run.send(b"x")
            self.assertEqual(run.wait(PATIENCE), 1)


class InputCuts(IxdTestCase):
    """The input cut short by another program while ixd waits at a length
    warning, with the rest of the file ahead of the scan: ixd must give what
    reading the file byte by byte up to the cut gives, then a read error."""

    PAGE = 4096

    def fixture(self, cwd):
        """A short image whose wrong length makes ixd wait, then ten images
        of 400,000 letters; the last is sized so that the file ends 3,000
        bytes into a page, with that image reaching into the page."""
        images = [b"abcd"] + [letters(400000, seed) for seed in range(10, 19)]
        # Up to a page more keeps the /Length at six digits.
        tail = len(image_pdf(images + [bytes(400000)])) % self.PAGE
        images.append(letters(400000 + (3000 - tail) % self.PAGE, 19))
        pdf = image_pdf(images, declared=[5] + [len(data) for data in images[1:]])
        self.assertEqual(len(pdf) % self.PAGE, 3000)
        write_file(os.path.join(cwd, "doc.pdf"), pdf)
        return pdf, images

    def expected_pages(self, pdf, images, cut):
        """The images a byte-by-byte reader writes before the read at cut
        fails: the finished ones, then the open one up to the byte that was
        at the front of the window, 20 bytes before the cut."""
        pages = {}
        for number, data in enumerate(images):
            start = pdf.index(data)
            name = "page%04d.jpg" % number
            if start + len(data) + 20 <= cut:
                pages[name] = data
            else:
                pages[name] = pdf[start:cut - 19]
                return pages
        raise AssertionError("cut past the last image")

    def progress_up_to(self, pdf, images, cut):
        """The progress lines of a scan that reads up to cut: one for every
        100,000 bytes, with the images counted by then (an image counts
        once the end keyword after it has reached the front of the window,
        20 bytes after its data)."""
        counted_at = [pdf.index(data) + len(data) + 20 for data in images]
        return "".join(progress(n, sum(1 for c in counted_at if c < n))
                       for n in range(100000, cut + 1, 100000))

    def test_cuts(self):
        cwd = fresh_dir("input-cut")
        pdf, images = self.fixture(cwd)
        last_page = len(pdf) - 3000
        cuts = [
            # The new end stays inside the file's last page, whose bytes past
            # it read as zeros where the file is mapped.
            ("30 bytes short", len(pdf) - 30),
            ("2,810 bytes short", len(pdf) - 2810),
            ("at the last page", last_page),
            # Far ahead of the scan, in the middle of an image and a page.
            ("inside the fourth image", pdf.index(images[4]) + 123457),
            ("on a page inside the fourth image",
             (pdf.index(images[4]) // self.PAGE + 20) * self.PAGE),
        ]
        for name, cut in cuts:
            with self.subTest(name, cut=cut):
                shutil.rmtree(os.path.join(cwd, "PDF_to_JPG_files"), ignore_errors=True)
                write_file(os.path.join(cwd, "doc.pdf"), pdf)
                with PtyRun(["doc.pdf"], cwd) as run:
                    warned = "\n" + warning(5, 4, "page0000.jpg")
                    self.assertPaused(run, warned)
                    os.truncate(os.path.join(cwd, "doc.pdf"), cut)
                    run.send(b"x")
                    self.assertPaused(run, warned + self.progress_up_to(pdf, images, cut) +
                                      read_error("doc.pdf"))
                    run.send(b"x")
                    self.assertEqual(run.wait(PATIENCE), 1)
                    shown = bytes(run.output)
                self.assertIn(b"Error reading input PDF", shown)
                self.assertNotIn(b"Bytes read", shown)
                last_line = cut // 100000 * 100000
                self.assertIn(b"%10d bytes read" % last_line, shown)
                self.assertNotIn(b"%10d bytes read" % (last_line + 100000), shown)
                self.assertEqual(output_files(cwd), self.expected_pages(pdf, images, cut))


class Smoke32(IxdTestCase):
    """A plain run and a pause. The build runs this group in a 32-bit Wine
    prefix, as on 32-bit Windows; every group runs in a 64-bit one."""

    def test_plain_run_with_a_warning(self):
        images = [b"\xff\xd8one\xff\xd9", b"\xff\xd8two\xff\xd9"]
        pdf = image_pdf(images, declared=[8, 7])
        check_plain_run(self, PlainRun(
            "length warning", {"my doc.pdf": pdf}, ["my doc.pdf", "/NOASK"], 0,
            "\n" + warning(8, 7, "page0000.jpg") + summary(len(pdf), 2), pages(images)))

    def test_pauses_wait_for_a_key(self):
        cwd = fresh_dir("smoke-pause")
        write_file(os.path.join(cwd, "warn.pdf"), image_pdf([b"abcd"], declared=[5]))
        pdf = image_pdf([b"abcd"], declared=[5])
        with PtyRun(["warn.pdf"], cwd) as run:
            warned = "\n" + warning(5, 4, "page0000.jpg")
            self.assertPaused(run, warned)
            self.assertWaits(run, "warning")
            run.send(b"x")
            self.assertPaused(run, warned + summary(len(pdf), 1))
            run.send(b"x")
            self.assertEqual(run.wait(PATIENCE), 0)
        self.assertEqual(output_files(cwd), {"page0000.jpg": b"abcd"})


def groups():
    """The test groups: every test class here, by its name in lower case."""
    return {cls.__name__.lower(): cls for cls in IxdTestCase.__subclasses__()}


@unittest.skipIf(UNDER_WINE, "terminal modes are the Linux port's")
class SharedTerminal(IxdTestCase):
    """Two or three ixd started with & from one script share the terminal
    and its foreground process group, and each pauses at its error (errors
    pause whatever /NOASK says). Whichever ends first, by a key or by
    SIGTERM, the terminal must be as it was before the first pause once all
    have ended."""

    # Each starts once the test has seen the one before waiting.
    SCRIPT = ('for name do\n'
              '    "$IXD" "$name" /NOASK &\n'
              '    until [ -e "go-$name" ]; do sleep 0.01; done\n'
              'done\n'
              'wait\n')

    @staticmethod
    def ixd_named(run, name):
        """The pid of the ixd of the session that was given name, or None."""
        for pid in session_members(run.proc.pid):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words[0] == SETTINGS.ixd.encode() and name.encode() in words:
                return pid
        return None

    @staticmethod
    def waits_for_a_key(pid):
        """True once the process sleeps in its pause's poll of the terminal."""
        try:
            with open("/proc/%d/wchan" % pid) as f:
                return "poll" in f.read()
        except OSError:
            return False

    def all_paused(self, cwd, count):
        """Starts the script in a terminal with count ixd and returns it with
        their pids in the order they paused, once all wait, the terminal in
        the first one's raw mode."""
        shutil.rmtree(cwd, ignore_errors=True)
        os.makedirs(cwd)
        names = ["ixd%d.pdf" % number for number in range(count)]
        run = PtyRun([], cwd, command=["sh", "-c", self.SCRIPT, "sh"] + names,
                     env=dict(os.environ, IXD=SETTINGS.ixd))
        pids = []
        for name in names:
            pid = wait_until(lambda: self.ixd_named(run, name), PATIENCE)
            self.assertTrue(pid, bytes(run.output))
            self.assertTrue(wait_until(lambda: self.waits_for_a_key(pid), PATIENCE))
            self.assertTrue(run.wait_for_mode(raw=True))
            os.mkdir(os.path.join(cwd, "go-" + name))
            pids.append(pid)
        self.assertScreen(run, "".join(open_error(name) for name in names))
        return run, pids

    def test_the_terminal_is_put_back_whichever_ends_first(self):
        # Once the pause that set raw mode has put line mode back, one that
        # paused after it sets its own mode again: any key ends it, not only
        # Enter.
        cwd = os.path.join(SETTINGS.work, "shared-terminal")
        cases = [
            # how many pause, then what ends each in turn: SIGTERM to the
            # one that paused at that place, or a key that whichever reads
            # it first takes
            ("SIGTERM to the first to pause, then the second", 2, [0, 1]),
            ("SIGTERM to the second to pause, then the first", 2, [1, 0]),
            ("the first ended, a key to the second", 2, [0, "key"]),
            ("the second ended, a key to the first", 2, [1, "key"]),
            ("a key, then SIGTERM to the other", 2, ["key", "rest"]),
            ("three: the first ended, then keys", 3, [0, "key", "key"]),
            ("three: the second ended, then the first, then a key", 3, [1, 0, "key"]),
            ("three: a key each", 3, ["key", "key", "key"]),
        ]
        for name, count, ends in cases:
            with self.subTest(name):
                run, pids = self.all_paused(cwd, count)
                with run:
                    def ended():
                        return [pid for pid in pids if process_state(pid)[0] in ("", "Z")]
                    for step, end in enumerate(ends, 1):
                        if end == "key":
                            self.assertTrue(run.wait_for_mode(raw=True), (name, step))
                            run.send(b"k")
                        else:
                            left = [pid for pid in pids if pid not in ended()]
                            os.kill(pids[end] if end != "rest" else left[0], signal.SIGTERM)
                        self.assertTrue(wait_until(lambda: len(ended()) == step, 30), (name, step))
                    self.assertEqual(run.wait(PATIENCE), 0)
                    self.assertEqual(termios.tcgetattr(run.slave), run.initial_mode)
                    self.assertNothingLeftToRead(run, name)


def add_options(parser):
    parser.add_argument("--ixd", required=True)
    parser.add_argument("--ixd-legacy", default="", help="the build without the UTF-8 code page")
    parser.add_argument("--mode-probe", default="",
                        help="the program that changes the console's mode during a pause")
    parser.add_argument("--ixd-version", required=True, help="the version ixd reports")
    parser.add_argument("--make-jpeg", required=True)
    parser.add_argument("--work", required=True)


def take_options(options):
    configure(options.ixd, options.ixd_legacy, options.ixd_version, options.make_jpeg,
              options.work, options.mode_probe)


if __name__ == "__main__":
    e2e_runner.main(groups(), add_options, take_options)
