#!/usr/bin/env python3
"""Holds the documents together, and to the program.

    check_docs.py --source DIR --ixd PROGRAM --work DIR

The README's synopsis and exit codes of ixd are those of docs/ixd.md, and so
are the exit codes in the Windows read-me of the zip; every relative link in
the Markdown documents leads to a file that exists and, with a #part, to a
heading in it.

Against the program (the native ixd; fixtures made under the work folder):
the README's console example, run as it stands in a fresh folder on a
terminal, prints what it shows; every message of docs/ixd.md is what ixd
prints in a run that brings it about, with the exit code the table gives
(where no cheap run can bring it about, it is one of the texts in
extractor/messages.cpp); conwait's table of exit codes holds the codes that
the launcher defines (LauncherExit) and no others, and the ranges of them
that the documents give are those codes.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import time
import unittest

# The helpers that the Python tests share, and those of ixd's end-to-end
# tests: its fixtures and ways of starting it.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "tests"))
sys.path.insert(0, os.path.join(HERE, os.pardir, os.pardir, "extractor", "tests", "e2e"))
import check_support  # noqa: E402
from doc_blocks import (code_spans, console_session, marked_block, marked_paragraph,  # noqa: E402
                        marked_table, numbered_entries, plain)
import ixd_support  # noqa: E402
from ixd_support import Folder, PtyRun, image_pdf, lay_out, limit_file_size, run_ixd  # noqa: E402

ARGS = argparse.Namespace()
MARKDOWN = ["README.md", "ARCHITECTURE.md", "bench/README.md", "docs/ixd.md",
            "docs/conwait.md", "docs/building.md"]
WINDOWS_README = "packaging/windows/README-windows.txt.in"


def source(path):
    return os.path.join(ARGS.source, path)


def reference_exit_codes():
    return [(row[0], plain(row[1])) for row in marked_table(source("docs/ixd.md"),
                                                            "ixd exit codes")]


def prose_lines(path):
    """The lines of a Markdown file outside its fenced blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    fenced = False
    for line in lines:
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield line


def anchors(path):
    """The #names of a Markdown file's headings, as GitHub makes them."""
    found = set()
    for line in prose_lines(path):
        match = re.match(r"#+ (.*)", line)
        if match:
            name = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower()).replace(" ", "-")
            number = 0
            unique = name
            while unique in found:
                number += 1
                unique = "%s-%d" % (name, number)
            found.add(unique)
    return found


class Agreement(unittest.TestCase):
    maxDiff = None

    def test_readme_synopsis_is_the_reference(self):
        self.assertEqual(marked_block(source("README.md"), "ixd synopsis"),
                         marked_block(source("docs/ixd.md"), "ixd synopsis"))

    def test_readme_exit_codes_are_the_reference(self):
        readme = [(row[0], plain(row[1])) for row in marked_table(source("README.md"),
                                                                  "ixd exit codes")]
        self.assertEqual(readme, reference_exit_codes())

    def test_windows_readme_exit_codes_are_the_reference(self):
        with open(source(WINDOWS_README), encoding="utf-8") as f:
            text = f.read()
        section = text.split("Exit codes of ixd\n", 1)[1].split("\n\n\n", 1)[0]
        self.assertEqual([(code, plain(meaning))
                          for code, meaning in numbered_entries(section.splitlines())],
                         reference_exit_codes())


class Links(unittest.TestCase):
    def test_relative_links_lead_somewhere(self):
        broken = []
        for document in MARKDOWN:
            path = source(document)
            for line in prose_lines(path):
                for target in re.findall(r"\]\(([^)\s]+)\)", line):
                    if re.match(r"[a-z]+:", target):
                        continue
                    file_part, _, anchor = target.partition("#")
                    linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                        if file_part else path
                    if not os.path.exists(linked):
                        broken.append("%s: %s (no such file)" % (document, target))
                    elif anchor and anchor not in anchors(linked):
                        broken.append("%s: %s (no such heading)" % (document, target))
        self.assertEqual(broken, [])



# ---------------------------------------------------------------------------
# The documents against the program

# How long a run of ixd or of the console example may take: each ends in a
# fraction of a second, unless it waits for a key that never comes.
PATIENCE = 60

_sample = []


def sample_examples():
    """A folder `examples` holding sample.pdf and its JPEG files, made as
    examples/make-sample.sh makes them: the script and the JPEG maker it
    calls are copied under the work folder and run there."""
    if not _sample:
        for tool in ("cjpeg", "img2pdf"):
            check_support.need_tool(tool)
        root = os.path.join(ARGS.work, "sample-made")
        shutil.rmtree(root, ignore_errors=True)
        for script in ("examples/make-sample.sh", "scripts/make-jpeg.py"):
            os.makedirs(os.path.join(root, os.path.dirname(script)), exist_ok=True)
            shutil.copy2(source(script), os.path.join(root, script))
        subprocess.run(["sh", os.path.join(root, "examples", "make-sample.sh")], check=True,
                       timeout=PATIENCE)
        _sample.append(os.path.join(root, "examples"))
    return _sample[0]


def fresh_folder(name):
    path = os.path.join(ARGS.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def program_folder():
    """A folder holding only ixd, to put on PATH."""
    folder = fresh_folder("bin")
    os.symlink(os.path.abspath(ARGS.ixd), os.path.join(folder, "ixd"))
    return folder


# Printed after each command of a console example, on a line of its own: a
# record separator.
END_OF_COMMAND = "\x1e\n"


def run_console_example(session, cwd):
    """Runs the commands of a console example one after the other in one sh,
    as typed at a prompt: on a terminal of 80 columns that is the session's
    controlling terminal, ixd on PATH. Returns what each command printed. A
    pause for a key (the terminal in raw mode), or a command still running
    after PATIENCE seconds, fails the test at once."""
    script = "exec 2>&1\n"
    for command, _ in session:
        # $? stays the command's for the next one, `echo $?` say.
        script += command + "\n"
        script += 'status=$?; printf "\\036\\n"; (exit "$status")\n'
    env = dict(os.environ, PATH=program_folder() + os.pathsep + os.environ["PATH"])
    with PtyRun(None, cwd, command=["sh", "-c", script], env=env) as run:
        end = time.monotonic() + PATIENCE

        def printed():
            # The terminal writes each line feed as CR LF.
            return bytes(run.output).decode("utf-8", "replace").replace("\r\n", "\n")

        # Every command's text is there once the last one's end is.
        while printed().count(END_OF_COMMAND) < len(session):
            if run.terminal_is_raw() or time.monotonic() > end:
                raise AssertionError("the console example %s; it printed:\n%s" % (
                    "waits for a key" if run.terminal_is_raw() else
                    "did not end within %d s" % PATIENCE, printed()))
            time.sleep(0.01)
        return printed().split(END_OF_COMMAND)[:len(session)]


def lines_of(text):
    return text.split("\n")


def holds_lines(text, block):
    """Whether the lines of block stand, whole and in a row, in text."""
    outer, inner = lines_of(text), lines_of(block.rstrip("\n"))
    return any(outer[n:n + len(inner)] == inner for n in range(len(outer) - len(inner) + 1))


def pdf_with(declared, *images):
    return image_pdf(list(images), declared)


def descriptors(count):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return limit


# The error messages of docs/ixd.md's table of exit codes, each known by words
# of it, and the run that brings it about: the folder's layout, the arguments
# and what the run is limited by. The input is called "name", the word the
# table puts in place of a name, so the message is the table's to the letter.
# None: no cheap run brings it about, and the message is looked for among the
# texts of extractor/messages.cpp.
ERROR_RUNS = [
    ("Error opening input PDF", ({}, ["name"], None)),
    # On Linux a folder opens and its first read fails.
    ("Error reading input PDF", ({"name": Folder()}, ["name"], None)),
    ("Could not create directory",
     ({"doc.pdf": pdf_with(None, b"DATA"), "PDF_to_JPG_files": Folder()}, ["doc.pdf"], None)),
    # Only a user who may not enter a folder that it has just made meets this:
    # another user than root, which a test run as root would have to become.
    ("Could not enter directory", None),
    # Standard input, output and error and the input take the four descriptors.
    ("Can not create output file",
     ({"doc.pdf": pdf_with(None, b"DATA")}, ["doc.pdf", "/NOASK"], descriptors(4))),
    ("Can not write output file",
     ({"doc.pdf": pdf_with(None, b"A" * 5000)}, ["doc.pdf", "/NOASK"], limit_file_size(1000))),
]


def printed_by(layout, args, limit, name):
    """Runs ixd in a fresh folder laid out as given, without a console;
    returns (exit code, what it printed)."""
    cwd = fresh_folder(name)
    lay_out(cwd, layout)
    code, out = run_ixd(args, cwd, preexec_fn=limit)
    return code, out.decode("utf-8", "replace")


def source_texts(path):
    """The texts of a C++ source file: each run of string literals and macros
    that stand for one (#define NAME "...") as the compiler joins them."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    literal = r'"(?:\\.|[^"\\\n])*"'
    macros = {name: value for name, value in
              re.findall(r"#define[ \t]+(\w+)[ \t]+(%s)[ \t]*$" % literal, text, re.M)}
    texts = []
    joined = None
    for token in re.findall(r"//[^\n]*|/\*.*?\*/|%s|\w+|\S" % literal, text, re.S):
        if token.startswith(("//", "/*")):
            continue
        token = macros.get(token, token)
        if token.startswith('"'):
            value = token[1:-1].encode("utf-8").decode("unicode_escape")
            joined = value if joined is None else joined + value
        elif joined is not None:
            texts.append(joined)
            joined = None
    return texts


def normal_names(text):
    """A message with every image name as the first one's."""
    return re.sub(r"page\d{4,}\.jpg", "page0000.jpg", text)


class ConsoleExample(unittest.TestCase):
    maxDiff = None

    def test_readme_console_example_prints_what_it_shows(self):
        session = console_session(marked_block(source("README.md"), "ixd console example"))
        cwd = fresh_folder("console-example")
        shutil.copytree(sample_examples(), os.path.join(cwd, "examples"))
        # The exit status is what `echo $?` prints.
        for (command, shown), printed in zip(session, run_console_example(session, cwd)):
            self.assertEqual(printed, shown, "what `%s` prints" % command)


class Messages(unittest.TestCase):
    maxDiff = None

    def test_progress_line(self):
        # The first image is counted early; the second is still being written
        # when the 100000th byte is read.
        span, = code_spans(marked_paragraph(source("docs/ixd.md"), "ixd message: progress"))
        code, out = printed_by({"doc.pdf": pdf_with(None, b"DATA", b"A" * 100000)},
                               ["doc.pdf", "/NOASK"], None, "progress")
        self.assertEqual(code, 0, out)
        self.assertIn("\n" + span + "\r", out)

    def test_summary(self):
        # A line break before the scan, then the summary: all that a scan
        # of the sample prints.
        block = marked_block(source("docs/ixd.md"), "ixd message: summary")
        cwd = fresh_folder("summary")
        code, out = run_ixd([os.path.join(sample_examples(), "sample.pdf"), "/NOASK"], cwd)
        self.assertEqual((out.decode("utf-8", "replace"), code), ("\n" + block, 0))

    def test_length_warning(self):
        block = marked_block(source("docs/ixd.md"), "ixd message: length warning")
        code, out = printed_by({"doc.pdf": pdf_with([5], b"abcd")}, ["doc.pdf", "/NOASK"], None,
                               "length-warning")
        self.assertEqual(code, 0, out)
        self.assertTrue(holds_lines(out, block),
                        "ixd printed:\n%s\nnot the lines the document shows:\n%s" % (out, block))

    def test_error_messages_and_their_codes(self):
        table = marked_table(source("docs/ixd.md"), "ixd exit codes")
        documented = [(int(row[0]), span) for row in table for span in code_spans(row[2])]
        runs = dict(ERROR_RUNS)
        texts = [line for text in source_texts(source("extractor/messages.cpp"))
                 for line in lines_of(text)]
        for code, message in documented:
            with self.subTest(message):
                known = [words for words in runs if words in message]
                self.assertEqual(len(known), 1, "ixd prints no such error; those it prints "
                                 "are known by these words (ERROR_RUNS): %s" % list(runs))
                run = runs[known[0]]
                if run is None:
                    self.assertIn(message, texts)
                    continue
                layout, args, limit = run
                status, out = printed_by(layout, args, limit, "error")
                self.assertIn(message, lines_of(out))
                self.assertEqual(status, code, out)
        self.assertEqual(sorted(words for words in runs
                                if not any(words in message for _, message in documented)),
                         [], "errors that the table of exit codes leaves out")

    def test_messages_named_in_the_text(self):
        # The prose names messages too, whole or their beginning, with
        # another image's name at times.
        printed = set()
        for layout, args, limit in filter(None, dict(ERROR_RUNS).values()):
            printed.update(lines_of(printed_by(layout, args, limit, "error")[1]))
        printed.update(lines_of(printed_by({"doc.pdf": pdf_with([5], b"abcd")},
                                           ["doc.pdf", "/NOASK"], None, "warning")[1]))
        printed.update(line for text in source_texts(source("extractor/messages.cpp"))
                       for line in lines_of(text)
                       for words, run in ERROR_RUNS if run is None and words in line)
        printed = {normal_names(line) for line in printed if line.startswith("IXD ")}
        text = "\n".join(line.strip() for line in prose_lines(source("docs/ixd.md")))
        named = [span for span in code_spans(text) if span.startswith("IXD ")]
        self.assertTrue(named)
        for span in named:
            with self.subTest(span):
                span = normal_names(span)
                self.assertTrue(any(line == span or line.startswith(span + " ")
                                    for line in printed), sorted(printed))


def launcher_codes():
    """The launcher's own exit codes: the values of the enum LauncherExit."""
    with open(source("launcher/launch_plan.h"), encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"\benum\s+LauncherExit\b[^{]*\{(.*?)\}", text, re.S)
    if not found:
        raise SystemExit("launcher/launch_plan.h: no enum LauncherExit")
    body = re.sub(r"//[^\n]*|/\*.*?\*/", "", found.group(1), flags=re.S)
    codes = {name: int(value) for name, value in re.findall(r"(\w+)\s*=\s*(\d+)", body)}
    if not codes or len(codes) != body.count("="):
        raise SystemExit("launcher/launch_plan.h: LauncherExit gives each code its value: %r"
                         % body)
    return codes


class LauncherCodes(unittest.TestCase):
    maxDiff = None

    def test_code_table_holds_the_launchers_codes(self):
        rows = marked_table(source("docs/conwait.md"), "conwait exit codes")
        self.assertEqual(sorted(int(row[0]) for row in rows if row[0].isdigit() and row[0] != "0"),
                         sorted(launcher_codes().values()))

    def test_ranges_are_the_launchers_codes(self):
        # "9009 to 9013" stands for every code between, so they are one run.
        codes = sorted(launcher_codes().values())
        self.assertEqual(codes, list(range(codes[0], codes[-1] + 1)))
        for document in ("README.md", WINDOWS_README, "docs/conwait.md"):
            with open(source(document), encoding="utf-8") as f:
                text = " ".join(f.read().split())
            ranges = [(int(low), int(high))
                      for low, high in re.findall(r"\b(\d+) to (\d+)\b", text)
                      if int(low) in codes or int(high) in codes]
            with self.subTest(document):
                self.assertTrue(ranges, "no range of conwait's codes")
                self.assertEqual(set(ranges), {(codes[0], codes[-1])})


def setUpModule():
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    ixd_support.configure(ixd=ARGS.ixd, ixd_legacy="", version="",
                          make_jpeg=source("scripts/make-jpeg.py"), work=ARGS.work)


if __name__ == "__main__":
    check_support.main(ARGS, ["--source", "--ixd", "--work"])
