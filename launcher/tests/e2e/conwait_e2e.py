"""End-to-end tests of conwait under Wine.

The launcher is copied as scan.exe and scan-console.exe, a stand-in companion
as fvta_scan.exe, and every run goes through a small Windows runner that
reports the launcher's whole 32-bit exit code. The registry value is set in
the private prefix with `wine reg add ... /reg:32`.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

KEY = r"HKLM\Software\Ombrevix\Folvanta"
DEFAULT_DIR = r"C:\Program Files\Ombrevix\folvanta"
LAUNCH_FAILED = 9009
NO_RESULT_PATH = 9010
RESULT_UNREADABLE = 9011
TEXT_NOT_REPRESENTABLE = 9012
VARIABLES = ("FVTA_DO", "FVTA_EXIT_CODE", "FVTA_HOLD_MS", "FVTA_INSTALL")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def win(path):
    """The Windows form of a Linux path, through Wine's Z: drive."""
    return "Z:" + path.replace("/", "\\")


class Wine:
    def __init__(self, runner):
        self.wine = os.environ.get("WINE") or "wine"
        self.prefix = os.environ["WINEPREFIX"]
        self.runner = runner
        # One server for all the runs of a group, not a start-up for each
        # (it ends 10 s after its last client; exit 2: one runs already).
        server = shutil.which("wineserver")
        if server:
            subprocess.run([server, "-p10"], timeout=60)

    def start(self, *args):
        return subprocess.Popen([self.wine, *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run(self, *args, check_rc=True):
        done = subprocess.run([self.wine, *args], capture_output=True, timeout=60)
        if check_rc and done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (args, done.stderr.decode(errors="replace")))
        return done

    def set_value(self, reg_type, data):
        self.run("reg", "add", KEY, "/v", "exe_path", "/t", reg_type, "/d", data, "/f", "/reg:32")

    def delete_key(self):
        self.run("reg", "delete", KEY, "/f", "/reg:32", check_rc=False)


class Bench:
    """One work folder with the launcher copies, an install folder and TEMP."""

    def __init__(self, wine, work, conwait, companion):
        self.wine = wine
        self.work = work
        self.companion = companion
        shutil.rmtree(work, ignore_errors=True)
        self.install = os.path.join(work, "install")
        self.temp = os.path.join(work, "temp dir")
        os.makedirs(self.install)
        os.makedirs(self.temp)
        for name in ("scan.exe", "scan-console.exe"):
            shutil.copy(conwait, os.path.join(work, name))
        shutil.copy(companion, os.path.join(self.install, "fvta_scan.exe"))
        self.record = os.path.join(work, "record.txt")
        self.result_source = os.path.join(work, "result-source")
        self.script = os.path.join(work, "script.txt")

    def launch(self, command_line, result=None, temp=None, unset_temp=False, sleep_ms=0,
               companion=None, while_running=None):
        """Runs the launcher; returns (exit code, milliseconds, record or None).

        companion: more variables for the run, most of them for the stand-in
        companion (FVTA_DO, ...), all set or unset in every run.
        while_running: called with the companion's record once it has started,
        while the launcher still waits for it."""
        for path in (self.record, self.result_source):
            if os.path.exists(path):
                os.remove(path)
        lines = ["cwd " + win(self.work), "set FVTA_RECORD=" + win(self.record)]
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
        started = time.monotonic()
        if while_running is None:
            done = self.wine.run(self.wine.runner, win(self.script), check_rc=False)
            returncode, out, err = done.returncode, done.stdout, done.stderr
        else:
            running = self.wine.start(self.wine.runner, win(self.script))
            deadline = time.monotonic() + 30
            while self.read_record() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.read_record() is not None:
                while_running(self.read_record())
            out, err = running.communicate(timeout=60)
            returncode = running.returncode
        wall_ms = int((time.monotonic() - started) * 1000)
        out = out.decode("utf-8", errors="replace")
        found = re.search(r"exit=(\d+) ms=(\d+)", out)
        if returncode != 0 or not found:
            raise RuntimeError("runner failed: %r %r" % (out, err))
        code, ms = int(found.group(1)), int(found.group(2))
        record = self.read_record()
        print("  %-45s exit %-10d %5d ms (wall %d ms)" % (command_line[:45], code, ms, wall_ms))
        return code, ms, record

    def write_script(self, lines):
        with open(self.script, "wb") as f:
            f.write(("\n".join(lines) + "\n").encode("utf-8"))

    def kill(self, pid, code):
        """Ends a process of the prefix with the given exit code."""
        self.write_script(["kill %s %d" % (pid, code)])
        done = self.wine.run(self.wine.runner, win(self.script), check_rc=False)
        check(done.returncode == 0 and b"killed" in done.stdout,
              "the test could end process %s: %r" % (pid, done.stderr))

    def read_record(self):
        """What the companion recorded: its wide command line, working
        directory, process id and result path; None before it has written."""
        try:
            with open(self.record, "rb") as f:
                lines = f.read().decode("utf-8").split("\n")
        except (OSError, UnicodeDecodeError):
            return None
        if len(lines) < 5:
            return None
        return {"command": lines[0], "directory": lines[1], "pid": lines[2], "result": lines[3]}


def parameters_of(record):
    """What follows the companion's own (quoted) path on its command line."""
    match = re.match(r'^"[^"]*" (.*)$', record["command"], re.S)
    return match.group(1) if match else None


def result_path_pattern(temp):
    return re.escape(temp) + r"\\fvta\\s[0-9a-v]+\.[0-9a-v]*tmp"


def group_launch(bench):
    bench.wine.set_value("REG_SZ", win(bench.install))
    temp = win(bench.temp)
    rc = result_path_pattern(temp)

    code, _, record = bench.launch('"%s" /a "b c"' % win(os.path.join(bench.work, "scan-console.exe")),
                                   result=b"7")
    check(code == 7, "quoted launcher path: exit 7, got %d" % code)
    if record is None:
        check(False, "companion not started")
        return
    check(re.match(r'^"[^"]*\\fvta_scan\.exe" ', record["command"], re.I),
          "companion fvta_scan.exe started: %r" % record)
    check(re.fullmatch("scan.fvc --rc=" + rc + r' /a "b c"', parameters_of(record) or ""),
          "parameters exact, TEMP with blanks unquoted: %r" % record)
    check(record["directory"].lower() == win(bench.install).lower(),
          "working directory from the registry: %r" % record)

    for command_line, tail in (("scan.exe   one two", " one two"), ("scan.exe", " "),
                               ("scan.exe\t*.pdf  \"x", ' *.pdf  "x')):
        code, _, record = bench.launch(command_line, result=b"3\n")
        check(code == 3, "%r: exit 3, got %d" % (command_line, code))
        check(record is not None and
              re.fullmatch("scan.fvc --rc=" + rc + re.escape(tail), parameters_of(record) or ""),
              "%r: tail forwarded as typed: %r" % (command_line, record))

    temp_slash = temp + "\\"
    code, _, record = bench.launch("scan.exe x", result=b"4", temp=temp_slash)
    check(code == 4 and record is not None and
          re.fullmatch("scan.fvc --rc=" + re.escape(temp_slash) + r"\\fvta\\\S+tmp x",
                       parameters_of(record) or ""),
          "TEMP ending in a backslash: two backslashes before fvta: %d %r" % (code, record))

    code, ms, record = bench.launch("scan.exe slow", result=b"12", sleep_ms=3000)
    check(code == 12 and ms >= 3000, "waits for a slow companion: exit %d after %d ms" % (code, ms))

    # Key absent: empty working directory, the companion found beside the caller.
    bench.wine.delete_key()
    shutil.copy(bench.companion, os.path.join(bench.work, "fvta_scan.exe"))
    code, _, record = bench.launch("scan.exe nokey", result=b"5")
    check(code == 5 and record is not None and record["directory"].lower() == win(bench.work).lower(),
          "key absent: the launcher's own working directory: %d %r" % (code, record))


RESULTS = [
    (b"7", 7), (b"7\n", 7), (b"7\r\n", 7), (b"1\n5", 5), (b"1\r\n5\r\n\r\n  \r\n", 5),
    (b"", 0), (None, 0), (b"abc", 0), (b"-2", 2**32 - 2), (b"3221225477", 3221225477),
    (b"4294967296", 0), (b"4294967303", 7), (b"-4294967297", 2**32 - 1),
    (b"99999999999999999999", 99999999999999999999 % 2**32),
    (b"\x00\x00\x00", 0), (b"12\x0034", 12), (b"\xff\xfe\x1a\x80\x00\n42\n", 42),
    (b"\x1a\n6", 6), (b"9" * (10 * 1024 * 1024), None),
    (b"5\n" + b"x" * (10 * 1024 * 1024), 0),
]


def group_results(bench):
    bench.wine.set_value("REG_SZ", win(bench.install))
    for text, expected in RESULTS:
        if expected is None:
            # 10^n - 1 modulo 2^32, without building a 10-million-digit number
            expected = (pow(10, len(text), 2**32) - 1) % 2**32
        code, _, record = bench.launch("scan.exe r", result=text)
        shown = "no file" if text is None else repr(text[:24])
        if text is not None and len(text) > 24:
            shown += "... (%d bytes)" % len(text)
        check(record is not None and code == expected, "result %s: exit %d, got %d" % (shown, expected, code))


def group_faults(bench):
    bench.wine.set_value("REG_SZ", win(bench.install))
    os.remove(os.path.join(bench.install, "fvta_scan.exe"))
    code, ms, record = bench.launch("scan.exe missing", result=b"5")
    check(code == LAUNCH_FAILED and record is None and ms < 20000,
          "companion not found: exit %d at once, got %d after %d ms" % (LAUNCH_FAILED, code, ms))
    shutil.copy(bench.companion, os.path.join(bench.install, "fvta_scan.exe"))

    code, _, record = bench.launch("scan.exe notemp", result=b"5", unset_temp=True)
    check(code == NO_RESULT_PATH and record is None,
          "TEMP unset: exit %d and nothing started, got %d %r" % (NO_RESULT_PATH, code, record))

    # The runtime's temporary name follows the process id, so an earlier run
    # with the same id left its file at this run's path: one for every id.
    folder = os.path.join(bench.temp, "fvta")
    os.makedirs(folder, exist_ok=True)
    stale = set()
    for pid in range(0, 16384, 4):
        digits, n = "", pid
        while True:
            digits = "0123456789abcdefghijklmnopqrstuv"[n % 32] + digits
            n //= 32
            if n == 0:
                break
        name = "s%s.tmp" % digits
        stale.add(name)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"77")
    code, _, record = bench.launch("scan.exe stale")
    used = record and re.search(r"--rc=.*\\(s\S+tmp) ", record["command"])
    check(used is not None and used.group(1) in stale,
          "the result path was among the prepared stale files: %r" % record)
    check(code == 0 and used is not None and not os.path.exists(os.path.join(folder, used.group(1))),
          "a stale result file is removed, not taken: exit 0, got %d" % code)
    shutil.rmtree(folder)


def long_directory(base, length):
    """A folder whose Windows path has exactly `length` characters."""
    path = base
    while len(win(path)) < length:
        room = length - len(win(path)) - 1
        path = os.path.join(path, "d" * min(room, 60))
    assert len(win(path)) == length, (path, length)
    return path


def group_registry(bench):
    default = os.path.join(bench.wine.prefix, "drive_c", "Program Files", "Ombrevix", "folvanta")
    os.makedirs(default, exist_ok=True)
    shutil.copy(bench.companion, os.path.join(default, "fvta_scan.exe"))

    for length in (240, 254, 255, 256, 1000):
        folder = long_directory(os.path.join(bench.work, "long"), length)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(bench.companion, os.path.join(folder, "fvta_scan.exe"))
        bench.wine.set_value("REG_SZ", win(folder))
        code, _, record = bench.launch("scan.exe len%d" % length, result=b"%d" % length)
        if length == 254:
            # 254 characters and the zero fill the 255 bytes and are used whole,
            # but folder and file name together pass the shell's 259 characters.
            check(code == LAUNCH_FAILED and record is None,
                  "exe_path of 254 characters: used as read, the shell cannot start "
                  "from there: exit %d, got %d %r" % (LAUNCH_FAILED, code, record))
            continue
        # Longer values cannot be read: the default folder instead.
        expected_dir = win(folder) if length < 255 else DEFAULT_DIR
        check(code == length and record is not None and
              record["directory"].lower() == expected_dir.lower(),
              "exe_path of %d characters: working directory %s, got %d %r" %
              (length, expected_dir, code, record))

    # 255 bytes with no zero among them.
    bench.wine.set_value("REG_BINARY", "41" * 255)
    code, _, record = bench.launch("scan.exe binary", result=b"21")
    check(code == 21 and record is not None and record["directory"].lower() == DEFAULT_DIR.lower(),
          "unterminated 255-byte value: default directory, got %d %r" % (code, record))

    # The type is not looked at: the bytes are used as a string.
    bench.wine.set_value("REG_EXPAND_SZ", win(bench.install))
    code, _, record = bench.launch("scan.exe expand", result=b"22")
    check(code == 22 and record is not None and record["directory"].lower() == win(bench.install).lower(),
          "REG_EXPAND_SZ value used as it stands, got %d %r" % (code, record))

    # %NAME% in the value is expanded, as the shell under Wine does too.
    bench.wine.set_value("REG_EXPAND_SZ", r"%TEMP%\..\install")
    code, _, record = bench.launch("scan.exe expand", result=b"24")
    check(code == 24 and record is not None and
          record["directory"].lower() == win(bench.install).lower(),
          "REG_EXPAND_SZ %%TEMP%%\\..\\install: started from the install folder, got %d %r" %
          (code, record))

    # A value that does not lead to the companion starts nothing, even with a
    # fvta_scan.exe beside the caller, where the shell would look next.
    planted = os.path.join(bench.work, "fvta_scan.exe")
    shutil.copy(bench.companion, planted)
    empty_folder = os.path.join(bench.work, "empty")
    os.makedirs(empty_folder, exist_ok=True)
    for reg_type, data, what in (
            ("REG_DWORD", "0x41", "REG_DWORD (directory \"A\")"),
            ("REG_SZ", win(os.path.join(bench.work, "no such folder")), "a folder that does not exist"),
            ("REG_SZ", win(empty_folder), "a folder without the companion")):
        bench.wine.set_value(reg_type, data)
        code, _, record = bench.launch("scan.exe planted", result=b"23")
        check(code == LAUNCH_FAILED and record is None,
              "%s: exit %d and nothing started, got %d %r" % (what, LAUNCH_FAILED, code, record))
    os.remove(planted)
    bench.wine.delete_key()


KILL_CODE = 0xDEADBEEF

# What the companion does, and the launcher's exit code that follows.
OUTCOMES = [
    ("writes 7", b"7", {}, 7),
    ("writes 7 and exits 5", b"7", {"FVTA_EXIT_CODE": "5"}, 7),
    ("exits 5 without a file", None, {"FVTA_EXIT_CODE": "5"}, 5),
    ("exits 0 without a file", None, {}, 0),
    ("exits 5 after an empty file", b"", {"FVTA_EXIT_CODE": "5"}, 0),
    ("crashes", None, {"FVTA_DO": "crash"}, 0xC0000005),
    ("crashes after writing 7", b"7", {"FVTA_DO": "crash"}, 7),
    ("is killed by the test", None, "kill", KILL_CODE),
    ("leaves a folder at the result path", None, {"FVTA_DO": "folder", "FVTA_EXIT_CODE": "0"},
     RESULT_UNREADABLE),
    ("writes 7, the file held open without sharing", b"7", {"FVTA_DO": "hold"},
     RESULT_UNREADABLE),
]


def group_outcomes(bench):
    bench.wine.set_value("REG_SZ", win(bench.install))
    for what, result, companion, expected in OUTCOMES:
        if companion == "kill":
            code, _, record = bench.launch(
                "scan.exe k", result=result, sleep_ms=60000,
                while_running=lambda record: bench.kill(record["pid"], KILL_CODE))
        else:
            code, _, record = bench.launch("scan.exe o", result=result, companion=companion)
        check(record is not None and code == expected,
              "companion %s: exit %d, got %d" % (what, expected, code))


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
    shutil.copy(os.path.join(bench.work, "scan.exe"), os.path.join(bench.work, name + ".exe"))
    install = os.path.join(bench.work, "inst Ωж日😀e\u0301")
    temp = os.path.join(bench.work, "temp Ωж日😀e\u0301")
    os.makedirs(install)
    os.makedirs(temp)
    for program in ("fvta_scan.exe", "fvta_%s.exe" % name):
        shutil.copy(bench.companion, os.path.join(install, program))
    return name, install, temp


def group_unicode(bench):
    name, install, temp = unicode_bench(bench)
    bench.wine.set_value("REG_SZ", win(bench.install))
    rc = result_path_pattern(win(bench.temp))
    for what, text in UNICODE_TEXTS + [("fullwidth quotes", FULLWIDTH_QUOTES)]:
        tail = "%s x%sy \"%s z\"" % (text, text, text) if text != FULLWIDTH_QUOTES else text
        code, _, record = bench.launch("scan.exe " + tail, result=b"7")
        check(code == 7 and record is not None and
              re.fullmatch("scan.fvc --rc=" + rc + " " + re.escape(tail),
                           parameters_of(record) or ""),
              "%s: arguments forwarded character for character: %d %r" % (what, code, record))

    code, _, record = bench.launch("scan.exe t", result=b"8", temp=win(temp))
    check(code == 8 and record is not None and
          re.fullmatch(result_path_pattern(win(temp)), record["result"]),
          "TEMP %r: result path under it, exit 8, got %d %r" % (win(temp), code, record))

    bench.wine.set_value("REG_SZ", win(install))
    code, _, record = bench.launch('"%s.exe" a' % name, result=b"9")
    check(code == 9 and record is not None and
          re.match(r'^"[^"]*\\fvta_%s\.exe" %s\.fvc ' % (re.escape(name), re.escape(name)),
                   record["command"]) and record["directory"] == win(install),
          "launcher %s.exe in front of fvta_%s.exe in %r: exit 9, got %d %r" %
          (name, name, win(install), code, record))

    bench.wine.set_value("REG_EXPAND_SZ", "%FVTA_INSTALL%")
    code, _, record = bench.launch("scan.exe e", result=b"10", companion={"FVTA_INSTALL": win(install)})
    check(code == 10 and record is not None and record["directory"] == win(install),
          "REG_EXPAND_SZ naming a variable that holds %r: exit 10, got %d %r" %
          (win(install), code, record))


def group_legacy(bench):
    """The launcher without its manifest runs with the ANSI code page (1252
    here), as on Windows before version 1903: what that code page holds
    works, anything else ends with a code of its own and starts nothing."""
    _, install, temp = unicode_bench(bench)
    bench.wine.set_value("REG_SZ", win(bench.install))
    rc = result_path_pattern(win(bench.temp))
    for tail in ("plain ascii", "café «x» \"ü ß\""):
        code, _, record = bench.launch("scan.exe " + tail, result=b"7")
        check(code == 7 and record is not None and
              re.fullmatch("scan.fvc --rc=" + rc + " " + re.escape(tail), parameters_of(record) or ""),
              "code page 1252, %r: forwarded exactly, got %d %r" % (tail, code, record))
    for what, text in UNICODE_TEXTS + [("fullwidth quotes", FULLWIDTH_QUOTES)]:
        code, _, record = bench.launch("scan.exe " + text, result=b"7")
        check(code == TEXT_NOT_REPRESENTABLE and record is None,
              "code page 1252, %s argument: exit %d, nothing started, got %d %r" %
              (what, TEXT_NOT_REPRESENTABLE, code, record))
    code, _, record = bench.launch("scan.exe t", result=b"8", temp=win(temp))
    check(code == TEXT_NOT_REPRESENTABLE and record is None,
          "code page 1252, TEMP %r: exit %d, nothing started, got %d %r" %
          (win(temp), TEXT_NOT_REPRESENTABLE, code, record))
    for reg_type, value, variables in (("REG_SZ", win(install), None),
                                       ("REG_EXPAND_SZ", "%FVTA_INSTALL%",
                                        {"FVTA_INSTALL": win(install)})):
        bench.wine.set_value(reg_type, value)
        code, _, record = bench.launch("scan.exe i", result=b"9", companion=variables)
        check(code == TEXT_NOT_REPRESENTABLE and record is None,
              "code page 1252, install folder %r as %s %r: exit %d, nothing started, got %d %r" %
              (win(install), reg_type, value, TEXT_NOT_REPRESENTABLE, code, record))


GROUPS = {"launch": group_launch, "results": group_results, "faults": group_faults,
          "registry": group_registry, "outcomes": group_outcomes, "unicode": group_unicode,
          "legacy": group_legacy}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--conwait", required=True)
    parser.add_argument("--companion", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    wine = Wine(args.runner)
    try:
        # Inside the try: the Wine server started above ends only after a client.
        bench = Bench(wine, os.path.abspath(args.work), args.conwait, args.companion)
        GROUPS[args.group](bench)
    finally:
        wine.delete_key()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
