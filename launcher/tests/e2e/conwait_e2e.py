#!/usr/bin/env python3
"""End-to-end tests of conwait under Wine.

    conwait_e2e.py GROUP [TEST...] --conwait PROGRAM --conwait-legacy PROGRAM
                   --companion PROGRAM --companion64 PROGRAM --runner PROGRAM
                   --work DIR

The launcher is copied as scan.exe and scan-console.exe, its build without a
manifest as legacy\scan.exe, a stand-in companion as fvta_scan.exe (its
64-bit build in a second install folder), and every run goes through a small
Windows runner that reports the launcher's whole 32-bit exit code. The
registry value is set in the private prefix with `wine reg add ... /reg:32`
(or /reg:64 for the 64-bit view). GROUP picks one test class: launch, faults,
registry, views, outcomes, unicode, legacy or smoke (the one group for a
32-bit prefix) or codepages (in a prefix whose system code page is
IXD_CODE_PAGE: 932, 1251 or 874).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# The runner that the end-to-end scripts share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tests"))
import e2e_runner  # noqa: E402

CONWAIT = ""
CONWAIT_LEGACY = ""
COMPANION = ""
COMPANION64 = ""
RUNNER = ""
WORK = ""

KEY = r"HKLM\Software\Ombrevix\Folvanta"
DEFAULT_DIR = r"C:\Program Files\Ombrevix\folvanta"
LAUNCH_FAILED = 9009
NO_RESULT_PATH = 9010
RESULT_UNREADABLE = 9011
TEXT_NOT_REPRESENTABLE = 9012
COMMAND_LINE_TOO_LONG = 9013
# Set or unset in every run: the stand-in companion's settings and the
# variables that registry values and launcher names refer to.
VARIABLES = ("FVTA_ANSI", "FVTA_DO", "FVTA_EXIT_CODE", "FVTA_HOLD_MS", "FVTA_INSTALL",
             "FVTA_OUTER", "FVTA_INNER", "FVTA_UNSET")


def win(path):
    """The Windows form of a Linux path, through Wine's Z: drive."""
    return "Z:" + path.replace("/", "\\")


def unix(path):
    """The Linux form of a Windows path on Wine's Z: drive."""
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


class Wine:
    def __init__(self, runner):
        self.wine = os.environ.get("WINE") or "wine"
        self.prefix = os.environ["WINEPREFIX"]
        self.runner = runner

    def start(self, *args):
        """Starts a Windows program. Its output goes to files, not pipes: the
        run is over when the program ends. A process that Wine starts on the
        way (explorer.exe, when a program first needs the desktop) inherits
        the standard error of the program that needed it and can outlive it
        by the whole group; a pipe would not reach its end before that."""
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        running = subprocess.Popen([self.wine, *args], stdout=out, stderr=err)
        running.output_files = (out, err)
        return running

    def run(self, *args, check_rc=True):
        running = self.start(*args)
        out, err = self.finish(running, args)
        done = subprocess.CompletedProcess(running.args, running.returncode, out, err)
        if check_rc and done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (args, done.stderr.decode(errors="replace")))
        return done

    @staticmethod
    def finish(running, args, seconds=60):
        """The output (standard output and error) of a run started by
        start(). One that does not end within `seconds` fails, naming the
        prefix's processes that still ran, before it is ended."""
        processes = None
        try:
            running.wait(seconds)
        except subprocess.TimeoutExpired:
            processes = e2e_runner.wine_processes()
            running.kill()
            running.wait()
        output = []
        for file in running.output_files:
            file.seek(0)
            output.append(file.read())
            file.close()
        if processes is not None:
            raise AssertionError("%s did not end within %d s; output %r %r; the prefix's "
                                 "processes then:\n%s" % (args, seconds, *output, processes))
        return output

    def set_value(self, reg_type, data, view=32):
        self.run("reg", "add", KEY, "/v", "exe_path", "/t", reg_type, "/d", data, "/f",
                 "/reg:%d" % view)

    def delete_key(self):
        """The key in both views (a 32-bit prefix has only the one)."""
        for view in (32, 64):
            self.run("reg", "delete", KEY, "/f", "/reg:%d" % view, check_rc=False)


class Bench:
    """One work folder with the launcher copies, an install folder and TEMP."""

    def __init__(self, wine, work, conwait, conwait_legacy, companion, companion64):
        self.wine = wine
        self.work = work
        self.conwait = conwait
        self.companion = companion
        shutil.rmtree(work, ignore_errors=True)
        self.install = os.path.join(work, "install")
        self.install64 = os.path.join(work, "install64")
        self.temp = os.path.join(work, "temp dir")
        # The caller's folder for the launcher without its manifest, which
        # runs with the ANSI code page (1252 in the test prefix), as on
        # Windows before version 1903.
        self.legacy = os.path.join(work, "legacy")
        for folder in (self.install, self.install64, self.temp, self.legacy):
            os.makedirs(folder)
        for name in ("scan.exe", "scan-console.exe"):
            self.copy_launcher(name)
        shutil.copy(conwait_legacy, os.path.join(self.legacy, "scan.exe"))
        shutil.copy(companion, os.path.join(self.install, "fvta_scan.exe"))
        shutil.copy(companion64, os.path.join(self.install64, "fvta_scan.exe"))
        self.record = os.path.join(work, "record.txt")
        self.result_source = os.path.join(work, "result-source")
        self.script = os.path.join(work, "script.txt")

    def copy_launcher(self, name):
        shutil.copy(self.conwait, os.path.join(self.work, name))

    def launch(self, command_line, result=None, temp=None, unset_temp=False, sleep_ms=0,
               companion=None, while_running=None, cwd=None):
        """Runs the launcher; returns (exit code, record or None).

        cwd: the caller's folder, the work folder unless given.

        companion: more variables for the run, most of them for the stand-in
        companion (FVTA_DO, ...), all set or unset in every run.
        while_running: called with the companion's record once it has started,
        while the launcher still waits for it."""
        for path in (self.record, self.result_source):
            if os.path.exists(path):
                os.remove(path)
        lines = ["cwd " + win(cwd or self.work), "set FVTA_RECORD=" + win(self.record)]
        if unset_temp:
            lines.append("unset TEMP")
        else:
            lines.append("set TEMP=" + (temp if temp is not None else win(self.temp)))
        if result is not None:
            with open(self.result_source, "wb") as f:
                f.write(result)
            lines.append("set FVTA_RESULT_FROM=" + win(self.result_source))
        else:
            lines.append("unset FVTA_RESULT_FROM")
        lines.append("set FVTA_SLEEP_MS=%d" % sleep_ms)
        for name in VARIABLES:
            value = (companion or {}).get(name)
            lines.append("unset " + name if value is None else "set %s=%s" % (name, value))
        lines.append("run " + command_line)
        self.write_script(lines)
        running = self.wine.start(self.wine.runner, win(self.script))
        if while_running is not None:
            deadline = time.monotonic() + 30
            while self.read_record() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.read_record() is not None:
                while_running(self.read_record())
        out, err = self.wine.finish(running, ("runner", command_line))
        returncode = running.returncode
        out = out.decode("utf-8", errors="replace")
        found = re.search(r"exit=(\d+) ms=(\d+)", out)
        if returncode != 0 or not found:
            raise RuntimeError("runner failed: %r %r" % (out, err))
        code = int(found.group(1))
        print("  %-45s exit %d" % (command_line[:45], code))
        return code, self.read_record()

    def write_script(self, lines):
        with open(self.script, "wb") as f:
            f.write(("\n".join(lines) + "\n").encode("utf-8"))

    def kill(self, pid, code):
        """Ends a process of the prefix with the given exit code."""
        self.write_script(["kill %s %d" % (pid, code)])
        done = self.wine.run(self.wine.runner, win(self.script), check_rc=False)
        if done.returncode != 0 or b"killed" not in done.stdout:
            raise RuntimeError("the test could not end process %s: %r" % (pid, done.stderr))

    def read_record(self):
        """What the companion recorded: its wide command line, working
        directory, process id, result path, bits (32 or 64), ANSI command line
        and first argument by the usual rules; None before it has written."""
        try:
            with open(self.record, "rb") as f:
                lines = f.read().decode("utf-8").split("\n")
        except (OSError, UnicodeDecodeError):
            return None
        if len(lines) < 8:
            return None
        return {"command": lines[0], "directory": lines[1], "pid": lines[2], "result": lines[3],
                "bits": lines[4], "ansi": lines[5], "first": lines[6]}


def parameters_of(record):
    """What follows the companion's own (quoted) path on its command line."""
    match = re.match(r'^"[^"]*" (.*)$', record["command"], re.S)
    return match.group(1) if match else None


def result_path_pattern(temp):
    return re.escape(temp) + r"\\fvta\\s[0-9a-v]+\.[0-9a-v]*tmp"


class ConwaitTestCase(unittest.TestCase):
    """One bench per group in WORK; the registry key is removed at the end."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(RUNNER)
        try:
            cls.bench = Bench(cls.wine, WORK, CONWAIT, CONWAIT_LEGACY, COMPANION, COMPANION64)
        except BaseException:
            # A client, so that the Wine server started above ends.
            cls.wine.delete_key()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.delete_key()

    def setUp(self):
        self.wine.set_value("REG_SZ", win(self.bench.install))

    def assertStarted(self, record, what=""):
        self.assertIsNotNone(record, "companion not started %s" % what)

    def assertNothingStarted(self, code, expected, record):
        self.assertEqual((code, record), (expected, None))


class Launch(ConwaitTestCase):
    """Program, parameters, working directory and the wait."""

    def test_quoted_launcher_path_gives_exact_parameters_and_folder(self):
        bench = self.bench
        code, record = bench.launch(
            '"%s" /a "b c"' % win(os.path.join(bench.work, "scan-console.exe")), result=b"7")
        self.assertEqual(code, 7)
        self.assertStarted(record)
        self.assertRegex(record["command"], r'(?i)^"[^"]*\\fvta_scan\.exe" ')
        # TEMP has a blank in it and still goes in unquoted.
        self.assertRegex(parameters_of(record) or "",
                         "^scan.fvc --rc=" + result_path_pattern(win(bench.temp)) + r' /a "b c"$')
        self.assertEqual(record["directory"].lower(), win(bench.install).lower())

    def test_ordinary_install_gives_the_companion_its_full_path_and_arguments(self):
        # What the companion of an ordinary install sees: its full path in
        # quotes at the head of its command line, then the parameters; its
        # first argument by the usual rules.
        bench = self.bench
        code, record = bench.launch("scan.exe a \"b c\"", result=b"7")
        self.assertStarted(record)
        head = '"%s\\fvta_scan.exe" ' % win(bench.install)
        print("  command line: %s\n  first argument: %s" % (record["command"], record["first"]))
        self.assertEqual(record["command"][:len(head)].lower(), head.lower())
        self.assertRegex(record["command"][len(head):],
                         "^scan.fvc --rc=" + result_path_pattern(win(bench.temp)) + ' a "b c"$')
        self.assertEqual(record["first"], "scan.fvc")
        self.assertEqual(code, 7)

    def test_command_tail_is_forwarded_as_typed(self):
        rc = result_path_pattern(win(self.bench.temp))
        for command_line, tail in (("scan.exe   one two", " one two"), ("scan.exe", " "),
                                   ("scan.exe\t*.pdf  \"x", ' *.pdf  "x')):
            with self.subTest(command_line=command_line):
                code, record = self.bench.launch(command_line, result=b"3\n")
                self.assertEqual(code, 3)
                self.assertStarted(record)
                self.assertRegex(parameters_of(record) or "",
                                 "^scan.fvc --rc=" + rc + re.escape(tail) + "$")

    def test_temp_ending_in_a_backslash_gives_two_before_fvta(self):
        temp = win(self.bench.temp) + "\\"
        code, record = self.bench.launch("scan.exe x", result=b"4", temp=temp)
        self.assertEqual(code, 4)
        self.assertStarted(record)
        self.assertRegex(parameters_of(record) or "",
                         "^scan.fvc --rc=" + re.escape(temp) + r"\\fvta\\\S+tmp x$")

    def test_waits_for_a_slow_companion(self):
        # The result is written only after the companion's wait, and its
        # exit code differs: 12 comes back only from a launcher that waited.
        code, record = self.bench.launch("scan.exe slow", result=b"12", sleep_ms=3000,
                                         companion={"FVTA_EXIT_CODE": "3"})
        self.assertStarted(record)
        self.assertEqual(code, 12)

    def test_launcher_name_with_a_blank_is_one_first_argument(self):
        bench = self.bench
        bench.copy_launcher("my scan.exe")
        shutil.copy(bench.companion, os.path.join(bench.install, "fvta_my scan.exe"))
        code, record = bench.launch('"my scan.exe" a', result=b"6")
        self.assertStarted(record)
        self.assertEqual(record["first"], "my scan.fvc")
        self.assertEqual(code, 6)

    def test_key_absent_starts_from_the_callers_folder(self):
        bench = self.bench
        bench.wine.delete_key()
        planted = os.path.join(bench.work, "fvta_scan.exe")
        shutil.copy(bench.companion, planted)
        self.addCleanup(os.remove, planted)
        code, record = bench.launch("scan.exe nokey", result=b"5")
        self.assertEqual(code, 5)
        self.assertStarted(record)
        self.assertEqual(record["directory"].lower(), win(bench.work).lower())


def base32(number):
    digits = ""
    while True:
        digits = "0123456789abcdefghijklmnopqrstuv"[number % 32] + digits
        number //= 32
        if number == 0:
            return digits


# TEMP values that the companion, which takes the result path from "--rc=" to
# the first "tmp" followed by a blank, would read another path from: (what,
# TEMP, the folder it names, from the Unix side). A blank at either end is
# what "set TEMP= x " leaves in cmd; the folder meant has none.
TEMPS_THAT_CUT = [
    ("a word ending in tmp", "{temp}\\my tmp files", "{temp}\\my tmp files"),
    ("the same in capitals", "{temp}\\MY TMP FILES", "{temp}\\MY TMP FILES"),
    ("a blank at the end", "{temp} ", "{temp}"),
    ("a blank after the last backslash", "{temp}\\ ", "{temp}"),
    ("a relative TEMP after a blank", " rel", "{work}\\rel"),
    # A companion that reads its command line in the ANSI code page sees
    # "tmp" and a blank in fullwidth letters and an ideographic space.
    ("look-alike letters", "{temp}\\my \uff54\uff4d\uff50\u3000files",
     "{temp}\\my \uff54\uff4d\uff50\u3000files"),
    # A fullwidth quote, a real one in code page 1252, would regroup the
    # caller's arguments around the result path.
    ("a fullwidth quote", "{temp}\\t\uff02x", "{temp}\\t\uff02x"),
]
# TEMP values with "tmp" in them that ends no word: the companion reads the
# launcher's own result path.
TEMPS_THAT_KEEP = ["{temp}\\x tmp", "{temp}\\tmpfiles", "{temp}\\x.tmp\\tmp2 y"]


# "--rc=" before the launcher's own on the companion's command line, where the
# companion would take its result path from: in the launcher's name (and so in
# the program and the first argument), in the install folder, or, without a
# key, in the caller's folder where the shell finds the companion (Wine's shell
# then writes the bare name, Windows' the path it found); in ASCII or in
# look-alikes that the companion, reading its command line in code page 1252,
# gets as ASCII. (what, launcher, folder of the companion, named in the
# registry, the caller's folder, refused)
OPTIONS_BEFORE_OURS = [
    ("in the launcher's name", "x --rc=evil.tmp y.exe", "install", True, None, True),
    ("in the launcher's name, no blank", "a--rc=b.exe", "install", True, None, True),
    ("in the install folder", "scan.exe", "in --rc=y", True, None, True),
    ("in the caller's folder, no key", "scan.exe", "c --rc=d", False, "c --rc=d", True),
    ("fullwidth, in the launcher's name", "x \uff0d\uff0d\uff52\uff43\uff1devil.tmp y.exe",
     "install", True, None, True),
    ("minus signs, in the launcher's name", "x \u2212\u2212rc=evil.tmp y.exe", "install", True,
     None, True),
    ("hyphens, in the install folder", "scan.exe", "in \u2010\u2010rc=y", True, None, True),
    # A fullwidth quote, a real one for the companion, would take the launcher's
    # --rc= into the first argument of a companion that splits by the usual rules.
    ("a fullwidth quote in the launcher's name", "a\uff02b.exe", "install", True, None, True),
    # Ordinary names, and an en dash, which code page 1252 holds as itself.
    ("an en dash", "x \u2013\u2013rc=evil.tmp y.exe", "install", True, None, False),
    ("near misses", "scan--rc.exe", "in --rc", True, None, False),
    ("near misses, no blank", "x-rc=y.exe", "install", True, None, False),
]


class Faults(ConwaitTestCase):
    """What the launcher refuses, and what it does not take for an answer."""

    def test_result_option_before_the_launchers_own_starts_nothing(self):
        bench = self.bench
        for what, launcher, folder, in_registry, caller, refused in OPTIONS_BEFORE_OURS:
            with self.subTest(option=what):
                companion_folder = os.path.join(bench.work, folder)
                os.makedirs(companion_folder, exist_ok=True)
                shutil.copy(bench.companion, os.path.join(companion_folder, "fvta_" + launcher))
                caller_folder = os.path.join(bench.work, caller or "")
                os.makedirs(caller_folder, exist_ok=True)
                shutil.copy(bench.conwait, os.path.join(caller_folder, launcher))
                if in_registry:
                    bench.wine.set_value("REG_SZ", win(companion_folder))
                else:
                    bench.wine.delete_key()
                evil = os.path.join(companion_folder, "evil.tmp")
                if os.path.exists(evil):
                    os.remove(evil)
                code, record = bench.launch('"%s" a' % launcher, result=b"7", cwd=caller_folder,
                                            companion={"FVTA_ANSI": "1"})
                # The name cases' companion would have written its 7 there.
                self.assertFalse(os.path.exists(evil))
                if refused:
                    self.assertNothingStarted(code, LAUNCH_FAILED, record)
                    continue
                self.assertStarted(record)
                self.assertEqual(code, 7)

    def test_launcher_name_that_reads_as_a_path_starts_nothing(self):
        # Fullwidth solidus and reverse solidus: "/" and "\\" for a companion
        # that reads code page 1252, which would take its first argument
        # from a subfolder.
        bench = self.bench
        for name in ("s\uff0fx", "s\uff3cx"):
            with self.subTest(name=name):
                bench.copy_launcher(name + ".exe")
                shutil.copy(bench.companion, os.path.join(bench.install, "fvta_%s.exe" % name))
                code, record = bench.launch('"%s.exe" a' % name, result=b"7",
                                            companion={"FVTA_ANSI": "1"})
                self.assertNothingStarted(code, LAUNCH_FAILED, record)

    def test_companion_not_found_gives_its_own_code(self):
        bench = self.bench
        companion = os.path.join(bench.install, "fvta_scan.exe")
        os.remove(companion)
        self.addCleanup(shutil.copy, bench.companion, companion)
        code, record = bench.launch("scan.exe missing", result=b"5")
        self.assertNothingStarted(code, LAUNCH_FAILED, record)

    def test_temp_unset_starts_nothing(self):
        code, record = self.bench.launch("scan.exe notemp", result=b"5", unset_temp=True)
        self.assertNothingStarted(code, NO_RESULT_PATH, record)

    def test_a_file_that_stood_at_the_result_path_is_never_the_answer(self):
        # The runtime's temporary name follows the process id, so an earlier
        # run with the same id left its file at this run's path: one for every
        # id, read-only (another user's could be neither removed nor written).
        folder = os.path.join(self.bench.temp, "fvta")
        os.makedirs(folder)
        self.addCleanup(shutil.rmtree, folder)
        stale = set()
        for pid in range(0, 16384, 4):
            name = "s%s.tmp" % base32(pid)
            stale.add(name)
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(b"77")
            os.chmod(path, 0o444)
        code, record = self.bench.launch("scan.exe stale", result=b"5",
                                         companion={"FVTA_EXIT_CODE": "3"})
        self.assertStarted(record)
        used = re.search(r"\\fvta\\(s\S+tmp) ", record["command"])
        self.assertIsNotNone(used, record)
        self.assertNotIn(used.group(1), stale)
        self.assertEqual(code, 5)
        # Neither taken nor touched.
        for name in stale:
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), b"77", name)

    def test_relative_temp_is_made_absolute_from_the_callers_folder(self):
        # The companion runs in the install folder, the launcher in the work
        # folder: both must see the same result file.
        bench = self.bench
        work = win(bench.work)
        up = "..\\%s\\up" % os.path.basename(bench.work)
        rooted = win(bench.temp)[2:]
        for temp, folder in (("rel temp", work + "\\rel temp"), (up, work + "\\up"),
                             (rooted, win(bench.temp)), ("Z:drive rel", work + "\\drive rel")):
            with self.subTest(temp=temp):
                os.makedirs(unix(folder), exist_ok=True)
                code, record = bench.launch("scan.exe t", result=b"7", temp=temp,
                                            companion={"FVTA_EXIT_CODE": "3"})
                self.assertStarted(record)
                self.assertRegex(record["result"], "^" + result_path_pattern(folder) + "$")
                self.assertEqual(code, 7)

    def test_temp_that_is_no_path_starts_nothing(self):
        temp = win(self.bench.temp)
        for bad in (temp + '\\a"b', temp + "\\*", temp + "\\a?b", temp + "\\a|b",
                    temp + "\\a<b>", temp + "\\x:y"):
            with self.subTest(temp=bad):
                code, record = self.bench.launch("scan.exe t", result=b"7", temp=bad)
                self.assertNothingStarted(code, NO_RESULT_PATH, record)

    def test_temp_that_would_cut_the_result_path_starts_nothing(self):
        # Each folder exists, so a companion that was started could write.
        for what, temp, folder in TEMPS_THAT_CUT:
            with self.subTest(temp=what):
                os.makedirs(unix(folder.format(temp=win(self.bench.temp),
                                               work=win(self.bench.work))), exist_ok=True)
                code, record = self.bench.launch(
                    "scan.exe t", result=b"7", temp=temp.format(temp=win(self.bench.temp)),
                    companion={"FVTA_EXIT_CODE": "0"})
                self.assertNothingStarted(code, NO_RESULT_PATH, record)

    def test_temp_with_tmp_that_ends_no_word_holds_the_result(self):
        for temp in TEMPS_THAT_KEEP:
            temp = temp.format(temp=win(self.bench.temp))
            with self.subTest(temp=temp):
                os.makedirs(unix(temp), exist_ok=True)
                code, record = self.bench.launch("scan.exe t", result=b"7", temp=temp)
                self.assertStarted(record)
                self.assertRegex(record["result"], "^" + result_path_pattern(temp) + "$")
                self.assertEqual(code, 7)

    def test_command_line_that_would_be_cut_starts_nothing(self):
        # The companion gets '"<its path>" scan.fvc --rc=<result path> <tail>';
        # the result path's temporary name holds 1 to 4 characters of the
        # process id, so the cases stay 8 characters clear of the limit.
        bench = self.bench
        program = win(bench.install) + "\\fvta_scan.exe"
        fixed = len('"%s" scan.fvc --rc=%s\\fvta\\s.tmp ' % (program, win(bench.temp)))
        fitting = "f" * (32766 - fixed - 4 - 8)
        wide = "\u00e9" * 20000  # 40,000 bytes of UTF-8, 20,000 characters
        for what, tail in (("just short of the limit", fitting), ("in two-byte characters", wide)):
            with self.subTest(tail=what):
                code, record = bench.launch("scan.exe " + tail, result=b"7")
                self.assertStarted(record)
                self.assertTrue((parameters_of(record) or "").endswith(" " + tail),
                                "tail cut short")
                self.assertEqual(code, 7)
        code, record = bench.launch("scan.exe " + "x" * (32767 - fixed + 8), result=b"7")
        self.assertNothingStarted(code, COMMAND_LINE_TOO_LONG, record)

    def test_result_path_that_is_no_regular_file_is_unreadable(self):
        # Put there from the Unix side while the companion runs; the
        # companion is then ended with 5 and writes nothing itself.
        def link_to_zero(path):
            os.symlink("/dev/zero", path)

        for what, make in (("a link to /dev/zero", link_to_zero), ("a FIFO", os.mkfifo)):
            with self.subTest(result_path=what):
                def place_and_end(record):
                    path = unix(record["result"])
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    make(path)
                    self.addCleanup(os.remove, path)
                    self.bench.kill(record["pid"], 5)

                code, record = self.bench.launch("scan.exe n", sleep_ms=60000,
                                                 while_running=place_and_end)
                self.assertStarted(record)
                self.assertEqual(code, RESULT_UNREADABLE)

    def test_drive_relative_launcher_name_starts_the_companion(self):
        for command_line in ("Z:scan.exe a", "z:scan-console.exe a"):
            with self.subTest(command_line=command_line):
                code, record = self.bench.launch(command_line, result=b"7")
                self.assertStarted(record)
                self.assertRegex(record["command"], r'(?i)^"[^"]*\\install\\fvta_scan\.exe" ')
                self.assertEqual(code, 7)


def long_directory(base, length):
    """A folder whose Windows path has exactly `length` characters."""
    path = base
    while len(win(path)) < length:
        room = length - len(win(path)) - 1
        path = os.path.join(path, "d" * min(room, 60))
    assert len(win(path)) == length, (path, length)
    return path


# Values of each kind: (what, type, data, the folder started in). {install}
# is the bench's install folder, {default} the default. A value that names no
# folder, empty or relative, gives the default: never the caller's folder or
# one below it, where VALUES_PLANTED puts a companion each.
VALUES = [
    ("REG_BINARY of 255 bytes without a zero", "REG_BINARY", "41" * 255, "{default}"),
    ("REG_EXPAND_SZ without names, used as it stands", "REG_EXPAND_SZ", "{install}", "{install}"),
    ("REG_EXPAND_SZ naming TEMP, expanded", "REG_EXPAND_SZ", r"%TEMP%\..\install", "{install}"),
    ("an empty REG_SZ", "REG_SZ", "", "{default}"),
    ("an empty REG_EXPAND_SZ", "REG_EXPAND_SZ", "", "{default}"),
    ("an empty REG_MULTI_SZ", "REG_MULTI_SZ", "", "{default}"),
    ("REG_DWORD 0", "REG_DWORD", "0", "{default}"),
    ("REG_DWORD 256", "REG_DWORD", "256", "{default}"),
    ("REG_BINARY 00", "REG_BINARY", "00", "{default}"),
    ("an empty REG_BINARY", "REG_BINARY", "", "{default}"),
    ("REG_NONE", "REG_NONE", "", "{default}"),
    ("REG_DWORD 0x41, the relative name A", "REG_DWORD", "0x41", "{default}"),
    ("a relative REG_SZ", "REG_SZ", "planted", "{default}"),
    ("a name of no set variable", "REG_EXPAND_SZ", "%FVTA_UNSET%", "{default}"),
]
# Folders under the caller's, each with a companion, that a relative value
# would name.
VALUES_PLANTED = ["", "A", "planted", "%FVTA_UNSET%"]

# The key in the registry's two views, which the 32-bit launcher reads in
# turn: the 32-bit view first, the 64-bit view when the key or the value is
# missing there. (what, {view: the value's folder, None for the key alone, or
# (type, data)}, the folder started in, the companion's bits)
VIEWS = [
    ("64-bit companion, folder in the 32-bit view", {32: "{install64}"}, "{install64}", "64"),
    ("64-bit companion, folder in the 64-bit view", {64: "{install64}"}, "{install64}", "64"),
    ("a folder in each view: the 32-bit one", {32: "{install}", 64: "{install64}"}, "{install}",
     "32"),
    ("the 32-bit key without the value", {32: None, 64: "{install64}"}, "{install64}", "64"),
    ("a 32-bit value that cannot be read: the default", {32: ("REG_BINARY", "41" * 255),
                                                          64: "{install64}"}, "{default}", "32"),
    ("an empty 32-bit value: the default", {32: "", 64: "{install64}"}, "{default}", "32"),
    ("an empty value in the 64-bit view only: the default", {64: ""}, "{default}", "32"),
]


def default_folder(bench):
    """The default install folder in the prefix, from the Unix side."""
    return os.path.join(bench.wine.prefix, "drive_c", "Program Files", "Ombrevix", "folvanta")


def registry_folders(bench):
    """The default folder, with a companion in it, and the names of the folders
    that the tables above use."""
    default = default_folder(bench)
    os.makedirs(default, exist_ok=True)
    shutil.copy(bench.companion, os.path.join(default, "fvta_scan.exe"))
    return {"install": win(bench.install), "install64": win(bench.install64),
            "default": DEFAULT_DIR}


class Registry(ConwaitTestCase):
    """The install folder from exe_path, whatever the value holds."""

    def test_value_lengths(self):
        bench = self.bench
        registry_folders(bench)
        for length in (240, 254, 255, 256, 1000):
            with self.subTest(length=length):
                folder = long_directory(os.path.join(bench.work, "long"), length)
                os.makedirs(folder, exist_ok=True)
                shutil.copy(bench.companion, os.path.join(folder, "fvta_scan.exe"))
                bench.wine.set_value("REG_SZ", win(folder))
                code, record = bench.launch("scan.exe len%d" % length, result=b"%d" % length)
                if length == 254:
                    # 254 characters and the zero fill the 255 bytes and are
                    # used whole, but folder and file name together pass the
                    # shell's 259 characters.
                    self.assertNothingStarted(code, LAUNCH_FAILED, record)
                    continue
                # Longer values cannot be read: the default folder instead.
                expected_dir = win(folder) if length < 255 else DEFAULT_DIR
                self.assertStarted(record)
                self.assertEqual(record["directory"].lower(), expected_dir.lower())
                self.assertEqual(code, length)

    def test_value_kinds(self):
        # The type is not looked at: the bytes are used as a string, with
        # %NAME% expanded, as the shell under Wine does too.
        folders = registry_folders(self.bench)
        for planted in VALUES_PLANTED:
            folder = os.path.join(self.bench.work, planted)
            os.makedirs(folder, exist_ok=True)
            shutil.copy(self.bench.companion, os.path.join(folder, "fvta_scan.exe"))
            self.addCleanup(os.remove, os.path.join(folder, "fvta_scan.exe"))
        for what, reg_type, data, folder in VALUES:
            with self.subTest(value=what):
                self.wine.set_value(reg_type, data.format(**folders))
                code, record = self.bench.launch("scan.exe v", result=b"21")
                self.assertStarted(record)
                self.assertEqual(record["directory"].lower(), folder.format(**folders).lower())
                self.assertEqual(code, 21)

    def test_value_that_does_not_lead_to_the_companion_starts_nothing(self):
        # Not even with a fvta_scan.exe beside the caller, where the shell
        # would look next.
        bench = self.bench
        planted = os.path.join(bench.work, "fvta_scan.exe")
        shutil.copy(bench.companion, planted)
        self.addCleanup(os.remove, planted)
        empty_folder = os.path.join(bench.work, "empty")
        os.makedirs(empty_folder, exist_ok=True)
        shutil.rmtree(default_folder(bench), ignore_errors=True)
        for reg_type, data, what in (
                ("REG_DWORD", "0", "REG_DWORD 0, without a companion in the default folder"),
                ("REG_SZ", "", "an empty value, without a companion in the default folder"),
                ("REG_SZ", win(os.path.join(bench.work, "no such folder")),
                 "a folder that does not exist"),
                ("REG_SZ", win(empty_folder), "a folder without the companion")):
            with self.subTest(value=what):
                bench.wine.set_value(reg_type, data)
                code, record = bench.launch("scan.exe planted", result=b"23")
                self.assertNothingStarted(code, LAUNCH_FAILED, record)

    def test_folder_spelled_so_that_the_shell_cannot_use_it_starts_no_other_companion(self):
        # A companion in the caller's folder that the shell would find by its
        # search, where it cannot use the install folder as spelled: the 64-bit
        # build, told apart by its record. The installed one runs, or nothing.
        bench = self.bench
        planted = os.path.join(bench.work, "fvta_scan.exe")
        shutil.copy(COMPANION64, planted)
        self.addCleanup(os.remove, planted)
        install = win(bench.install)
        for value in ("\\\\.\\" + install, "\\\\.\\" + install + "\\",
                      "\\\\.\\%s\\..\\%s" % (install, os.path.basename(bench.install)),
                      "\\\\?\\" + install, "//./" + install.replace("\\", "/"), install):
            with self.subTest(value=value):
                bench.wine.set_value("REG_SZ", value)
                code, record = bench.launch("scan.exe a b", result=b"7")
                if record is None:
                    self.assertEqual(code, LAUNCH_FAILED)
                    continue
                self.assertEqual((record["bits"], code), ("32", 7))
                self.assertNotEqual(record["directory"].lower(), win(bench.work).lower())

    def test_names_that_one_more_expansion_would_change_start_nothing(self):
        # Wine's shell expands %NAME% in the folder and the program name once
        # more. Each case has the companion where the launcher would look and
        # a decoy where that expansion would lead.
        bench = self.bench
        checked = os.path.join(bench.work, "%FVTA_INNER%")
        decoy = os.path.join(bench.work, "decoy")
        for folder in (checked, decoy):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(bench.companion, os.path.join(folder, "fvta_scan.exe"))
        for name in ("%FVTA_OUTER%", "%FVTA_INNER%", "decoy"):
            shutil.copy(bench.companion, os.path.join(bench.install, "fvta_%s.exe" % name))
            bench.copy_launcher(name + ".exe")
        variables = {"FVTA_OUTER": "%FVTA_INNER%", "FVTA_INNER": "decoy"}
        install = ("REG_SZ", win(bench.install))
        for what, value, launcher, more in (
                ("a folder variable that names another", ("REG_EXPAND_SZ", "%FVTA_INSTALL%"),
                 "scan.exe", {"FVTA_INSTALL": win(checked)}),
                ("a launcher name whose variable names another", install, "%FVTA_OUTER%.exe", {}),
                ("a launcher name with a variable in it", install, "%FVTA_INNER%.exe", {})):
            with self.subTest(what=what):
                bench.wine.set_value(*value)
                code, record = bench.launch('"%s" x' % launcher, result=b"25",
                                            companion=dict(variables, **more))
                self.assertNothingStarted(code, LAUNCH_FAILED, record)
        # A % that names no variable stays as it is, for the shell as well.
        for launcher in ("%FVTA_UNSET%.exe", "100%.exe"):
            with self.subTest(launcher=launcher):
                bench.copy_launcher(launcher)
                shutil.copy(bench.companion,
                            os.path.join(bench.install, "fvta_" + launcher))
                bench.wine.set_value(*install)
                code, record = bench.launch('"%s" x' % launcher, result=b"26",
                                            companion=variables)
                self.assertStarted(record)
                self.assertIn("\\fvta_" + launcher, record["command"])
                self.assertEqual(code, 26)


class Views(ConwaitTestCase):
    """The install folder in either registry view, with a 64-bit companion."""

    def test_views(self):
        folders = registry_folders(self.bench)
        for what, views, folder, bits in VIEWS:
            with self.subTest(views=what):
                self.wine.delete_key()
                for view, value in views.items():
                    if value is None:
                        self.wine.run("reg", "add", KEY, "/f", "/reg:%d" % view)
                        continue
                    reg_type, data = value if isinstance(value, tuple) else ("REG_SZ", value)
                    self.wine.set_value(reg_type, data.format(**folders), view=view)
                code, record = self.bench.launch("scan.exe w", result=b"22")
                self.assertStarted(record)
                self.assertEqual((record["directory"].lower(), record["bits"]),
                                 (folder.format(**folders).lower(), bits))
                self.assertEqual(code, 22)


KILL_CODE = 0xDEADBEEF

# What the companion does, and the launcher's exit code that follows.
OUTCOMES = [
    ("writes 7", b"7", {}, 7),
    # Codes past the 8 bits that Wine's own exit status shows. How the text
    # becomes a number (line ends, marks, signs, 32 bits, NUL bytes) is the
    # core's, tested in result_code_test.cpp.
    ("writes -2", b"-2", {}, 2**32 - 2),
    ("writes 3221225477", b"3221225477", {}, 3221225477),
    ("writes 7 and exits 5", b"7", {"FVTA_EXIT_CODE": "5"}, 7),
    ("exits 5 without a file", None, {"FVTA_EXIT_CODE": "5"}, 5),
    ("exits 0 without a file", None, {}, 0),
    ("exits 5 after an empty file", b"", {"FVTA_EXIT_CODE": "5"}, 0),
    # A zero-padded wide buffer written whole: NUL characters are none.
    ("writes 7 in UTF-16 with NULs after it", b"\xff\xfe7\x00\r\x00\n\x00\x00\x00\x00\x00", {}, 7),
    ("crashes", None, {"FVTA_DO": "crash"}, 0xC0000005),
    ("crashes after writing 7", b"7", {"FVTA_DO": "crash"}, 7),
    ("is killed by the test", None, "kill", KILL_CODE),
    ("leaves a folder at the result path", None, {"FVTA_DO": "folder", "FVTA_EXIT_CODE": "0"},
     RESULT_UNREADABLE),
    ("writes 7, the file held open without sharing", b"7", {"FVTA_DO": "hold"},
     RESULT_UNREADABLE),
]


class Outcomes(ConwaitTestCase):
    """How the companion ends, and the exit code that follows."""

    def test_companion_outcomes(self):
        bench = self.bench
        for what, result, companion, expected in OUTCOMES:
            with self.subTest(companion=what):
                if companion == "kill":
                    code, record = bench.launch(
                        "scan.exe k", result=result, sleep_ms=60000,
                        while_running=lambda record: bench.kill(record["pid"], KILL_CODE))
                else:
                    code, record = bench.launch("scan.exe o", result=result, companion=companion)
                self.assertStarted(record)
                self.assertEqual(code, expected)


# Names and arguments beyond any one ANSI code page: (what, text).
UNICODE_TEXTS = [
    ("Greek", "Ωmega"),
    ("Cyrillic", "Привет"),
    ("CJK", "日本語"),
    ("emoji", "😀"),
    ("combining accent", "e\u0301te\u0301"),
]
# One argument holding fullwidth quotes: a "best fit" would make real quotes
# of them, and a second --rc= option of what lies between.
FULLWIDTH_QUOTES = '"a\uff02 --rc=Z:\\evil\\x.tmp \uff02b"'


def unicode_bench(bench):
    """Launcher copies, TEMP and install folder with such characters in their names."""
    name = "Ωmega日😀"
    install = os.path.join(bench.work, "inst Ωж日😀e\u0301")
    temp = os.path.join(bench.work, "temp Ωж日😀e\u0301")
    if not os.path.isdir(install):
        bench.copy_launcher(name + ".exe")
        os.makedirs(install)
        os.makedirs(temp)
        for program in ("fvta_scan.exe", "fvta_%s.exe" % name):
            shutil.copy(bench.companion, os.path.join(install, program))
    return name, install, temp


def forwarded_tail(text):
    """A tail of arguments that hold the text: alone, inside a word and quoted
    with a blank; the fullwidth quotes as they stand."""
    return "%s x%sy \"%s z\"" % (text, text, text) if text != FULLWIDTH_QUOTES else text


# Tails and whether the ANSI code page (1252 here) carries them: (what, tail).
TAILS_OF_THE_CODE_PAGE = [("plain ASCII", "plain ascii"), ("code page 1252", 'café «x» "ü ß"')]
TAILS_BEYOND_IT = [(what, forwarded_tail(text)) for what, text in
                   UNICODE_TEXTS + [("fullwidth quotes", FULLWIDTH_QUOTES)]]


class Unicode(ConwaitTestCase):
    """Names and arguments in any characters, with the UTF-8 code page."""

    def test_arguments_are_forwarded_or_refused_by_each_launcher(self):
        # The launcher forwards every tail character for character; without
        # its manifest it forwards what the ANSI code page carries, and starts
        # nothing for the rest.
        rc = result_path_pattern(win(self.bench.temp))
        for launcher, caller, refused in (("UTF-8", self.bench.work, ()),
                                          ("ANSI", self.bench.legacy, TAILS_BEYOND_IT)):
            for what, tail in TAILS_OF_THE_CODE_PAGE + TAILS_BEYOND_IT:
                with self.subTest(launcher=launcher, text=what):
                    code, record = self.bench.launch("scan.exe " + tail, result=b"7", cwd=caller)
                    if (what, tail) in refused:
                        self.assertNothingStarted(code, TEXT_NOT_REPRESENTABLE, record)
                        continue
                    self.assertStarted(record)
                    self.assertRegex(parameters_of(record) or "",
                                     "^scan.fvc --rc=" + rc + " " + re.escape(tail) + "$")
                    self.assertEqual(code, 7)

    def test_temp_with_such_characters_holds_the_result(self):
        # Code page 1252 lacks them: the result goes through TEMP's short path.
        _, _, temp = unicode_bench(self.bench)
        code, record = self.bench.launch("scan.exe t", result=b"8", temp=win(temp))
        self.assertStarted(record)
        self.assertTrue(record["result"].isascii(), record["result"])
        self.assertEqual(code, 8)

    def test_temp_in_greek_or_cjk_holds_the_result_of_either_companion(self):
        for script, name in (("Greek", "\u03a9\u03bc\u03ad\u03b3\u03b1"),
                             ("CJK", "\u65e5\u672c\u8a9e")):
            for companion in ("ANSI", "Unicode"):
                with self.subTest(temp=script, companion=companion):
                    assert_short_temp_holds_the_result(self, name, companion == "ANSI")

    def test_launcher_and_install_folder_named_with_such_characters(self):
        name, install, _ = unicode_bench(self.bench)
        self.wine.set_value("REG_SZ", win(install))
        code, record = self.bench.launch('"%s.exe" a' % name, result=b"9")
        self.assertStarted(record)
        self.assertRegex(record["command"], r'^"[^"]*\\fvta_%s\.exe" %s\.fvc ' %
                         (re.escape(name), re.escape(name)))
        self.assertEqual(record["directory"], win(install))
        self.assertEqual(code, 9)

    def test_expand_sz_naming_a_variable_with_such_characters(self):
        _, install, _ = unicode_bench(self.bench)
        self.wine.set_value("REG_EXPAND_SZ", "%FVTA_INSTALL%")
        code, record = self.bench.launch("scan.exe e", result=b"10",
                                         companion={"FVTA_INSTALL": win(install)})
        self.assertStarted(record)
        self.assertEqual(record["directory"], win(install))
        self.assertEqual(code, 10)


class Legacy(ConwaitTestCase):
    """The launcher without its manifest (legacy\\scan.exe) runs with the ANSI
    code page (1252 here), as on Windows before version 1903: what that code
    page holds works, anything else ends with a code of its own and starts
    nothing. Its arguments are Unicode's, over both launchers."""

    def test_install_folder_of_the_code_page_is_used(self):
        # The value is read wide and made narrow in the code page by the launcher.
        install = os.path.join(self.bench.work, "inst café «x»")
        os.makedirs(install, exist_ok=True)
        shutil.copy(self.bench.companion, os.path.join(install, "fvta_scan.exe"))
        for reg_type, value, variables in install_folder_values(install):
            with self.subTest(value=value):
                self.wine.set_value(reg_type, value)
                code, record = self.bench.launch("scan.exe c", result=b"11", companion=variables,
                                                 cwd=self.bench.legacy)
                self.assertStarted(record)
                self.assertEqual(record["directory"], win(install))
                self.assertEqual(code, 11)

    def test_temp_outside_the_code_page_starts_nothing(self):
        _, _, temp = unicode_bench(self.bench)
        code, record = self.bench.launch("scan.exe t", result=b"8", temp=win(temp),
                                         cwd=self.bench.legacy)
        self.assertNothingStarted(code, TEXT_NOT_REPRESENTABLE, record)

    def test_install_folder_outside_the_code_page_starts_nothing(self):
        _, install, _ = unicode_bench(self.bench)
        for reg_type, value, variables in install_folder_values(install):
            with self.subTest(value=value):
                self.wine.set_value(reg_type, value)
                code, record = self.bench.launch("scan.exe i", result=b"9", companion=variables,
                                                 cwd=self.bench.legacy)
                self.assertNothingStarted(code, TEXT_NOT_REPRESENTABLE, record)


class Smoke(ConwaitTestCase):
    """On 32-bit Windows, a 32-bit prefix here: one registry view, and
    companions that are 32-bit programs."""

    def test_launch_returns_the_companions_code(self):
        bench = self.bench
        code, record = bench.launch('"scan-console.exe" /a "b c"', result=b"7")
        self.assertStarted(record)
        self.assertRegex(parameters_of(record) or "",
                         "^scan.fvc --rc=" + result_path_pattern(win(bench.temp)) + r' /a "b c"$')
        self.assertEqual(record["directory"].lower(), win(bench.install).lower())
        self.assertEqual(code, 7)

    def test_what_companions_see_is_checked(self):
        # A name that an ANSI companion reads with "--rc=", a name with a
        # blank, and an empty value, which names no folder.
        bench = self.bench
        for name in ("x \uff0d\uff0d\uff52\uff43\uff1devil.tmp y", "my scan"):
            bench.copy_launcher(name + ".exe")
            shutil.copy(bench.companion, os.path.join(bench.install, "fvta_%s.exe" % name))
        code, record = bench.launch('"x \uff0d\uff0d\uff52\uff43\uff1devil.tmp y.exe" a',
                                    result=b"7", companion={"FVTA_ANSI": "1"})
        self.assertNothingStarted(code, LAUNCH_FAILED, record)
        code, record = bench.launch('"my scan.exe" a', result=b"6")
        self.assertStarted(record)
        self.assertEqual((record["first"], code), ("my scan.fvc", 6))
        folders = registry_folders(bench)
        self.wine.set_value("REG_SZ", "")
        code, record = bench.launch("scan.exe e", result=b"5")
        self.assertStarted(record)
        self.assertEqual(record["directory"].lower(), folders["default"].lower())


    def test_folder_the_shell_cannot_use_starts_no_companion_of_the_callers_folder(self):
        bench = self.bench
        planted = os.path.join(bench.work, "fvta_scan.exe")
        shutil.copy(bench.companion, planted)
        self.addCleanup(os.remove, planted)
        self.wine.set_value("REG_SZ", "\\\\.\\" + win(bench.install))
        code, record = bench.launch("scan.exe a b", result=b"7")
        if record is not None:
            self.assertRegex(record["command"], r'(?i)^"[^"]*\\install\\fvta_scan\.exe" ')
            self.assertEqual(code, 7)
        else:
            self.assertEqual(code, LAUNCH_FAILED)


    def test_what_an_ansi_companion_reads_in_code_page_1252(self):
        # A Greek TEMP through its short path, a fullwidth quote in TEMP.
        assert_short_temp_holds_the_result(self, "\u03a9\u03bc\u03ad\u03b3\u03b1", True)
        temp = os.path.join(self.bench.work, "t\uff02x")
        os.makedirs(temp, exist_ok=True)
        code, record = self.bench.launch("scan.exe a \"b c\"", result=b"7", temp=win(temp),
                                         companion={"FVTA_ANSI": "1"})
        self.assertNothingStarted(code, NO_RESULT_PATH, record)
        # A launcher name that reads as a path, and a padded UTF-16 result.
        name = "s\uff0fx"
        self.bench.copy_launcher(name + ".exe")
        shutil.copy(self.bench.companion, os.path.join(self.bench.install, "fvta_%s.exe" % name))
        code, record = self.bench.launch('"%s.exe" a' % name, result=b"7",
                                         companion={"FVTA_ANSI": "1"})
        self.assertNothingStarted(code, LAUNCH_FAILED, record)
        code, record = self.bench.launch("scan.exe p", result=b"\xff\xfe7\x00\x00\x00")
        self.assertStarted(record)
        self.assertEqual(code, 7)


def assert_short_temp_holds_the_result(test, name, ansi, decoy=None):
    """A TEMP named `name` under the work folder that a companion reads
    otherwise: the companion gets its short path, in ASCII, writes there, and
    the launcher reads its 7; nothing lands in `decoy`, the folder that the
    companion's form of the long name would have named."""
    bench = test.bench
    temp = os.path.join(bench.work, "temps", name)
    shutil.rmtree(temp, ignore_errors=True)
    os.makedirs(temp)
    if decoy is not None:
        shutil.rmtree(os.path.join(bench.work, "temps", decoy), ignore_errors=True)
        os.makedirs(os.path.join(bench.work, "temps", decoy), exist_ok=True)
    code, record = bench.launch("scan.exe a", result=b"7", temp=win(temp),
                                companion={"FVTA_ANSI": "1"} if ansi else None)
    test.assertStarted(record)
    test.assertTrue(record["result"].isascii(), record["result"])
    test.assertNotEqual(record["result"].lower(), win(temp).lower())
    test.assertEqual(code, 7)
    test.assertEqual(len(os.listdir(os.path.join(temp, "fvta"))), 1)
    if decoy is not None:
        test.assertEqual(os.listdir(os.path.join(bench.work, "temps", decoy)), [])


# In a prefix whose system code page is IXD_CODE_PAGE, what an ANSI companion
# reads of TEMP: (what, TEMP's folder under the work folder, the folder its
# ANSI form names there or None, the outcome: "short" for the short path
# holding the result, "as is" for TEMP itself, or a launcher code).
CODE_PAGE_TEMPS = {
    "932": [
        ("yen, a backslash in 932", "a\u00a5b", "a/b", "short"),
        ("a letter that best fits to another", "gar\u00e7on", "garcon", "short"),
        ("Thai", "\u0e01\u0e02", None, "short"),
        ("the code page's own script, second bytes 5C and 7C", "\u8868\u30bd\u30dd", None,
         "as is"),
    ],
    "1251": [
        ("fullwidth backslash", "a\uff3cb", "a/b", "short"),
        ("a letter that best fits to another", "gar\u010don", "garcon", "short"),
        ("CJK", "\u4e00\u6642", None, "short"),
        ("a fullwidth quote", "t\uff02x", None, NO_RESULT_PATH),
        ("the code page's own script", "\u041f\u0440\u0438\u0432\u0435\u0442", None, "as is"),
    ],
    "874": [
        ("fullwidth backslash", "a\uff3cb", "a/b", "short"),
        ("Cyrillic", "\u041f\u0440\u0438", None, "short"),
        ("a circle, a tab in 874, after tmp", "my tmp\u25cbfiles", None, NO_RESULT_PATH),
        ("a fullwidth quote", "t\uff02x", None, NO_RESULT_PATH),
        ("the code page's own script", "\u0e01\u0e02", None, "as is"),
    ],
}
# Launcher names whose ANSI form holds a separator: (code page, name).
CODE_PAGE_NAMES = {"932": "s\u00a5x", "1251": "s\uff3cx", "874": "s\uff3cx"}


class CodePages(ConwaitTestCase):
    """An ANSI companion in another system code page (the prefix's, made
    with its locale): TEMP through its short path where the code page would
    read another folder, refused where it would regroup the arguments."""

    def test_the_prefix_has_the_code_page(self):
        done = self.wine.run("reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
                             "/v", "ACP")
        self.assertRegex(done.stdout.decode(errors="replace"),
                         r"ACP\s+REG_SZ\s+%s\b" % os.environ["IXD_CODE_PAGE"])

    def test_temps(self):
        bench = self.bench
        for what, name, decoy, outcome in CODE_PAGE_TEMPS[os.environ["IXD_CODE_PAGE"]]:
            with self.subTest(temp=what):
                if outcome == "short":
                    assert_short_temp_holds_the_result(self, name, True, decoy)
                    continue
                temp = os.path.join(bench.work, "temps", name)
                os.makedirs(temp, exist_ok=True)
                code, record = bench.launch('scan.exe a "b c"', result=b"7", temp=win(temp),
                                            companion={"FVTA_ANSI": "1"})
                if outcome == "as is":
                    self.assertStarted(record)
                    self.assertRegex(record["result"],
                                     "^" + result_path_pattern(win(temp)) + "$")
                    self.assertEqual(code, 7)
                else:
                    self.assertNothingStarted(code, outcome, record)

    def test_launcher_name_that_reads_as_a_path_starts_nothing(self):
        bench = self.bench
        name = CODE_PAGE_NAMES[os.environ["IXD_CODE_PAGE"]]
        bench.copy_launcher(name + ".exe")
        shutil.copy(bench.companion, os.path.join(bench.install, "fvta_%s.exe" % name))
        code, record = bench.launch('"%s.exe" a' % name, result=b"7",
                                    companion={"FVTA_ANSI": "1"})
        self.assertNothingStarted(code, LAUNCH_FAILED, record)


def install_folder_values(install):
    """The registry value that names install: as it stands, and through a
    variable of the companion's environment. (type, value, variables)."""
    return [("REG_SZ", win(install), None),
            ("REG_EXPAND_SZ", "%FVTA_INSTALL%", {"FVTA_INSTALL": win(install)})]


GROUPS = {"launch": Launch, "faults": Faults, "registry": Registry,
          "views": Views, "outcomes": Outcomes, "unicode": Unicode, "legacy": Legacy,
          "smoke": Smoke, "codepages": CodePages}


def add_options(parser):
    for option in ("--conwait", "--conwait-legacy", "--companion", "--companion64", "--runner",
                   "--work"):
        parser.add_argument(option, required=True)


def configure(options):
    global CONWAIT, CONWAIT_LEGACY, COMPANION, COMPANION64, RUNNER, WORK
    CONWAIT = os.path.abspath(options.conwait)
    CONWAIT_LEGACY = os.path.abspath(options.conwait_legacy)
    COMPANION = os.path.abspath(options.companion)
    COMPANION64 = os.path.abspath(options.companion64)
    RUNNER = options.runner
    WORK = os.path.abspath(options.work)


if __name__ == "__main__":
    e2e_runner.main(GROUPS, add_options, configure)
