#!/usr/bin/env python3
"""ixd under resource exhaustion and on extreme inputs.

    faults_test.py --ixd PROGRAM --work DIR [TEST...]

Runs the real program (under $WINE when that variable is set) with standard
input and output redirected and no console, so every pause returns at once.
Tests that need Linux resource limits or a sparse file past 4 GiB run only
for the native program.
"""
import argparse
import os
import resource
import sys
import time
import unittest

import ixd_e2e
from ixd_e2e import (DIRECTORY_EXISTS, UNDER_WINE, console_bytes, create_error, fresh_dir,
                     output_files, read_file, summary, warning, write_file)

KEYWORDS = [b"\r\nendstream", b"stream\r\n", b"stream\n", b"stream\r", b"/DCTDecode",
            b"/Length", b"\nendstream", b"\rendstream", b"endstream"]


def image_object(number, data, length=None):
    length = len(data) if length is None else length
    return (b"%d 0 obj\n<</Filter /DCTDecode /Length %d>>\nstream\n" % (number, length) + data +
            b"\nendstream\nendobj\n")


def run_ixd(args, cwd, timeout=None, preexec_fn=None):
    """Returns (exit code, standard output, seconds taken)."""
    start = time.monotonic()
    code, out = ixd_e2e.run_ixd(args, cwd, timeout=timeout, preexec_fn=preexec_fn)
    return code, out, time.monotonic() - start


class Faults(unittest.TestCase):
    maxDiff = None

    @unittest.skipIf(UNDER_WINE, "the limit would bind Wine's own processes")
    def test_no_descriptor_left_for_the_image_file(self):
        # Standard input, output and error and the input PDF take the four
        # descriptors allowed; the session has no terminal to open.
        cwd = fresh_dir("nofile")
        write_file(os.path.join(cwd, "doc.pdf"), image_object(1, b"DATA"))

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))

        code, out, _ = run_ixd(["doc.pdf", "/NOASK"], cwd, preexec_fn=limit)
        self.assertEqual(out, console_bytes("\n" + create_error("page0000.jpg")))
        self.assertEqual(code, 3)
        self.assertEqual(output_files(cwd), {})

    def test_output_name_taken_by_a_file(self):
        cwd = fresh_dir("namefile")
        write_file(os.path.join(cwd, "doc.pdf"), image_object(1, b"DATA"))
        taken = os.path.join(cwd, "PDF_to_JPG_files")
        write_file(taken, b"not a directory\n")
        os.utime(taken, (1000000000, 1000000000))
        code, out, _ = run_ixd(["doc.pdf", "/NOASK"], cwd)
        self.assertEqual(out, console_bytes(DIRECTORY_EXISTS))
        self.assertEqual(code, 2)
        self.assertEqual(read_file(taken), b"not a directory\n")
        self.assertEqual(os.stat(taken).st_mtime, 1000000000)
        self.assertEqual(sorted(os.listdir(cwd)), ["PDF_to_JPG_files", "doc.pdf"])


class Extremes(unittest.TestCase):
    maxDiff = None

    def check(self, name, pdf, text, files, timeout=None):
        cwd = fresh_dir(name)
        write_file(os.path.join(cwd, "in.pdf"), pdf)
        code, out, _ = run_ixd(["in.pdf", "/NOASK"], cwd, timeout=timeout)
        self.assertEqual(out, console_bytes(text))
        self.assertEqual(code, 0)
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

    @unittest.skipIf(UNDER_WINE, "a 4 GiB scan under Wine takes too long for a test")
    def test_input_past_4_gib_with_images_at_both_ends(self):
        cwd = fresh_dir("past4g")
        path = os.path.join(cwd, "huge.pdf")
        first = b"\xff\xd8first\xff\xd9"
        last = b"\xff\xd8last\xff\xd9"
        head = b"%PDF-1.4\n" + image_object(1, first)
        # The file ends with the end keyword: the last image is finished by
        # bytes that only the end of the input pushes to the front.
        tail = (b"2 0 obj\n<</Filter /DCTDecode /Length %d>>\nstream\n" % len(last) + last +
                b"\nendstream")
        size = 2**32 + 300007
        with open(path, "wb") as f:  # sparse: zero bytes cost no disk space
            f.write(head)
            f.truncate(size - len(tail))
            f.seek(size - len(tail))
            f.write(tail)
        code, out, seconds = run_ixd(["huge.pdf", "/NOASK"], cwd, timeout=900)
        self.assertEqual(code, 0)
        lines = out.split(b"\r")
        self.assertEqual(len(lines), size // 100000 + 1)
        self.assertEqual(lines[0], b"\n%10d bytes read                       1 files completed"
                         % 100000)
        self.assertEqual(lines[-2], b"%10d bytes read                       1 files completed"
                         % (size // 100000 * 100000))
        self.assertEqual(lines[-1], console_bytes(summary(size, 2)))
        self.assertEqual(output_files(cwd), {"page0000.jpg": first, "page0001.jpg": last})
        print("\n%d bytes scanned in %.1f s" % (size, seconds), file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ixd", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("tests", nargs="*", help="Class.method names")
    options = parser.parse_args()
    ixd_e2e.IXD = os.path.abspath(options.ixd)
    ixd_e2e.WORK = os.path.abspath(options.work)
    os.makedirs(ixd_e2e.WORK, exist_ok=True)
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(options.tests, module) if options.tests
             else unittest.TestSuite([loader.loadTestsFromTestCase(Faults),
                                      loader.loadTestsFromTestCase(Extremes)]))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
