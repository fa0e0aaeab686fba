#!/usr/bin/env python3
"""Runs a batch recipe of docs/ixd.md exactly as it stands there.

    check_recipe.py --shell sh|cmd --doc docs/ixd.md --ixd PROGRAM
                    --examples DIR --work DIR

sh runs the block with /bin/sh and ixd on PATH; cmd writes the block to a
batch file and runs it with Wine's cmd (WINE names the emulator), ixd.exe
on PATH. Each run gets a folder `scans` of PDFs: three with one that fails
(its output folder is there already, code 2), then two that all succeed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import unittest

from doc_blocks import marked_block

ARGS = None
FAILING = "broken.pdf"
# Blanks, & and ! in a name must reach ixd as they are.
GOOD = ["a.pdf", os.path.join("sub dir", "b & c!.pdf")]


def make_scans(root, with_failing):
    """Sample copies under root/scans, a text file beside them, and, if asked,
    one PDF whose output folder is taken already. Returns the work folder."""
    shutil.rmtree(root, ignore_errors=True)
    scans = os.path.join(root, "scans")
    os.makedirs(os.path.join(scans, "sub dir"))
    names = GOOD + ([os.path.join("sub dir", FAILING)] if with_failing else [])
    for name in names:
        shutil.copyfile(os.path.join(ARGS.examples, "sample.pdf"), os.path.join(scans, name))
    with open(os.path.join(scans, "notes.txt"), "w") as f:
        f.write("not a PDF\n")
    if with_failing:
        taken = os.path.join(scans, "sub dir", FAILING + ".d", "PDF_to_JPG_files")
        os.makedirs(taken)
        with open(os.path.join(taken, "keep.txt"), "w") as f:
            f.write("earlier run\n")
    return root


def program_folder():
    """A folder holding only the program, to put on PATH."""
    folder = os.path.join(ARGS.work, "bin")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.symlink(os.path.abspath(ARGS.ixd), os.path.join(folder, os.path.basename(ARGS.ixd)))
    return folder


def run_recipe(cwd):
    """Runs the recipe in cwd; returns (exit status, everything it printed)."""
    recipe = marked_block(ARGS.doc, "recipe: " + ARGS.shell)
    bin_dir = program_folder()
    env = dict(os.environ)
    if ARGS.shell == "sh":
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        command = ["sh", "-c", recipe]
    else:
        wine = os.environ.get("WINE")
        if not wine:
            sys.exit("WINE is not set: run this test through ctest in the win32 build")
        with open(os.path.join(cwd, "extract-all.cmd"), "w", newline="\r\n") as f:
            f.write(recipe)
        # Wine maps the Linux root to drive Z:.
        env["WINEPATH"] = "Z:" + bin_dir.replace("/", "\\")
        command = [wine, "cmd", "/c", "extract-all.cmd"]
    result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    output = result.stdout.decode("utf-8", "replace")
    print(output)
    return result.returncode, output


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Recipe(unittest.TestCase):
    maxDiff = None

    def assertExtracted(self, scans, name):
        folder = os.path.join(scans, name + ".d")
        images = os.path.join(folder, "PDF_to_JPG_files")
        self.assertEqual(sorted(os.listdir(images)), ["page0000.jpg", "page0001.jpg"], name)
        for number in (0, 1):
            self.assertEqual(read(os.path.join(images, "page%04d.jpg" % number)),
                             read(os.path.join(ARGS.examples, "sample-%d.jpg" % (number + 1))))
        self.assertIn(b" Files extracted 2", read(os.path.join(folder, "ixd.log")))

    def test_failed_file_is_named_with_its_code(self):
        work = make_scans(os.path.join(ARGS.work, "with-failure"), with_failing=True)
        code, output = run_recipe(work)
        self.assertNotEqual(code, 0)
        failures = [line for line in output.splitlines() if "failed with code" in line]
        self.assertEqual(len(failures), 1, output)
        self.assertIn("failed with code 2: ", failures[0])
        self.assertTrue(failures[0].rstrip().rstrip('"').endswith(FAILING), failures[0])
        scans = os.path.join(work, "scans")
        for name in GOOD:
            self.assertExtracted(scans, name)
        taken = os.path.join(scans, "sub dir", FAILING + ".d", "PDF_to_JPG_files")
        self.assertEqual(os.listdir(taken), ["keep.txt"])
        self.assertFalse(os.path.exists(os.path.join(scans, "notes.txt.d")))

    def test_all_extracted_ends_with_success(self):
        work = make_scans(os.path.join(ARGS.work, "all-good"), with_failing=False)
        code, output = run_recipe(work)
        self.assertEqual(code, 0, output)
        self.assertNotIn("failed", output)
        for name in GOOD:
            self.assertExtracted(os.path.join(work, "scans"), name)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", choices=["sh", "cmd"], required=True)
    parser.add_argument("--doc", required=True)
    parser.add_argument("--ixd", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
