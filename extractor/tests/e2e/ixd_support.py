"""What the end-to-end tests of ixd share: the settings of a test run, the
texts ixd prints, fixtures, the ways of starting ixd (redirected, from a
shell, in a terminal) and the runner of plain-run rows.

Everything here is defined before it is used; ixd_e2e.py holds the tests.
"""
import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
from typing import NamedTuple, Optional

# ---------------------------------------------------------------------------
# Settings

WINE = os.environ.get("WINE", "").split()
UNDER_WINE = bool(WINE)
# Debian's interpreter, which has reportlab; the one running the tests may not.
DEBIAN_PYTHON = "/usr/bin/python3"
# How long a check that something does not happen waits: a pause that did
# not wait, or a signal that should change nothing. A program that wrongly
# goes on ends well within it; a busy machine can only make such a check
# pass, never fail. Under Wine the group's kept server (e2e_runner) lets a
# program end in a fraction of a second.
SETTLE = 2.0 if UNDER_WINE else 1.0
# How long a run may take before it counts as hung: room for Wine on a busy
# machine. Waits for something that must happen use it; only a failing test
# waits that long.
PATIENCE = 180 if UNDER_WINE else 60


class Settings:
    """What the command line gives the tests; set once by configure()."""

    def __init__(self):
        self.ixd = ""
        # The same program without the UTF-8 code page in its manifest
        # (Windows only), or "".
        self.ixd_legacy = ""
        # The program that changes the console's mode during a pause
        # (Windows only), or "".
        self.mode_probe = ""
        self.version = ""
        self.make_jpeg = ""
        self.work = ""


SETTINGS = Settings()


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def configure(ixd, ixd_legacy, version, make_jpeg, work, mode_probe=""):
    SETTINGS.ixd = os.path.abspath(ixd)
    SETTINGS.ixd_legacy = ixd_legacy and os.path.abspath(ixd_legacy)
    SETTINGS.mode_probe = mode_probe and os.path.abspath(mode_probe)
    SETTINGS.version = version
    SETTINGS.make_jpeg = os.path.abspath(make_jpeg)
    SETTINGS.work = os.path.abspath(work)
    os.makedirs(SETTINGS.work, exist_ok=True)


# ---------------------------------------------------------------------------
# The texts ixd prints

# The line after every message that may wait for a key; every text here
# that holds it is built from it.
PROMPT = "Press any key to continue"
# The prompt as it ends a message, and as it ends the directory errors.
PROMPT_LINE = PROMPT + "\n"
PROMPT_LINE_AFTER_BLANK = PROMPT + " \n"

# Asked for, the usage text comes without its pause.
HELP = ("\nPDF to JPG - split PDF file to separate JPG files\n\n"
        "ixd pdf_file_name [/NOASK]\nExample: ixd test.pdf\n"
        "Result will appear in PDF_to_JPG_files subdirectory \n"
        "     as a set of PageXXXX.jpg files where XXXX starts from 0000\n"
        "Switch /NOASK skips warning (not error) messages and final message \n"
        "     without pressing any key\n\n")
USAGE = HELP + PROMPT_LINE
DIRECTORY_EXISTS = ("IXD ERROR     Could not create directory PDF_to_JPG_files. (Already exists?)\n"
                    + PROMPT_LINE_AFTER_BLANK)
DIRECTORY_NOT_ENTERED = ("IXD ERROR     Could not enter directory PDF_to_JPG_files\n"
                         + PROMPT_LINE_AFTER_BLANK)


def open_error(name):
    return "\nIXD ERROR     Error opening input PDF %s\n" % name + PROMPT_LINE


def read_error(name):
    return "\nIXD ERROR     Error reading input PDF %s\n" % name + PROMPT_LINE


def create_error(name):
    return "\nIXD ERROR     Can not create output file %s\n" % name + PROMPT_LINE


def write_error(name):
    return "\nIXD ERROR     Can not write output file %s\n" % name + PROMPT_LINE


def warning(declared, written, name):
    return ("\nIXD WARNING     %d bytes in Length parameter and %d bytes written to file %s\n"
            % (declared, written, name) + PROMPT_LINE)


def summary(bytes_read, files):
    return "\n Bytes read %d\n Files extracted %d\n" % (bytes_read, files) + PROMPT_LINE


def progress(bytes_read, files):
    return "%10d bytes read                    %4d files completed\r" % (bytes_read, files)


def console_bytes(text):
    """What redirected standard output holds: CR LF line ends on Windows."""
    return text.replace("\n", "\r\n" if UNDER_WINE else "\n").encode("utf-8")


def screen_of(text):
    """What PtyRun.screen() shows of text that ixd wrote to its terminal:
    the text itself natively; under Wine without carriage returns, which
    its console turns into moves of the cursor, nor blanks at the end of a
    line, which it leaves out."""
    return re.sub(" +\n", "\n", text.replace("\r", "")) if UNDER_WINE else text


def could_become(shown, expected):
    """Whether more output could still make the screen shown into expected.
    A carriage return at the end may be the first half of a line end."""
    return expected.startswith(shown[:-1] if shown.endswith("\r") else shown)


def decoded(output):
    """Terminal output as text; a character whose bytes have not all come
    yet is left out, a byte that is no UTF-8 shows as U+FFFD."""
    for cut in range(4):
        try:
            return output[:len(output) - cut].decode("utf-8")
        except UnicodeDecodeError:
            continue
    return output.decode("utf-8", errors="replace")


# ---------------------------------------------------------------------------
# The program's own tables

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                       os.pardir, os.pardir))


def c_string(literal):
    """The bytes of a C string literal's body (the escapes the table uses)."""
    escapes = {"r": b"\r", "n": b"\n", "\\": b"\\", '"': b'"'}
    return re.sub(r"\\(.)", lambda m: escapes[m.group(1)].decode("latin-1"),
                  literal).encode("latin-1")


def table_keywords():
    """The keywords of ixd's table, in the order in which it tries them,
    read from the table itself (extractor/keywords.h)."""
    with open(os.path.join(SOURCE, "extractor", "keywords.h")) as f:
        table = f.read().split("keyword_table[keyword_count] = {", 1)[1].split("};", 1)[0]
    return [c_string(body) for body in re.findall(r'row\(\s*\w+,\s*"((?:[^"\\]|\\.)*)"', table)]


def program_prompt():
    """The prompt as the program's messages spell it (extractor/messages.cpp)."""
    with open(os.path.join(SOURCE, "extractor", "messages.cpp")) as f:
        return re.search(r'#define IXD_PROMPT "([^"]*)"', f.read()).group(1)


def dictionary_entries():
    """The entries of the fuzzers' dictionary, fuzz/extractor.dict, as
    bytes (its escapes are \\xHH)."""
    with open(os.path.join(SOURCE, "fuzz", "extractor.dict"), "rb") as f:
        lines = [line.strip() for line in f]
    return [re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), line[1:-1])
            for line in lines if line.startswith(b'"')]


# ---------------------------------------------------------------------------
# Fixtures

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
    path = os.path.join(SETTINGS.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def output_files(cwd):
    """Contents of PDF_to_JPG_files in name order, or None when it is missing."""
    out = os.path.join(cwd, "PDF_to_JPG_files")
    if not os.path.isdir(out):
        return None
    return {name: read_file(os.path.join(out, name)) for name in sorted(os.listdir(out))}


def page_names(count):
    return ["page%04d.jpg" % i for i in range(count)]


def pages(images):
    """The output folder's files for images extracted in order."""
    return dict(zip(page_names(len(images)), images))


_jpeg_cache = {}


def make_jpeg(width, height, seed):
    key = (width, height, seed)
    if key not in _jpeg_cache:
        path = os.path.join(SETTINGS.work, "jpeg-%dx%d-%d.jpg" % key)
        if not os.path.exists(path):
            subprocess.run([sys.executable, SETTINGS.make_jpeg, str(width), str(height),
                            str(seed), path], check=True, timeout=120)
        _jpeg_cache[key] = path
    return _jpeg_cache[key]


def sparse_file(path, size, pieces):
    """A file of size bytes holding each (offset, data) of pieces, zero
    bytes elsewhere; the zeros take no disk space."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in pieces:
            f.seek(offset)
            f.write(data)


# ---------------------------------------------------------------------------
# Starting ixd

def run_ixd(args, cwd, timeout=None, program=None, **popen):
    """Runs ixd (or program) with standard input and output redirected and
    no console, so every pause returns at once. Returns (exit code, standard
    output). A run that hangs fails after PATIENCE seconds."""
    result = subprocess.run(WINE + [program or SETTINGS.ixd] + args, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout or PATIENCE,
                            start_new_session=True, **popen)
    if not UNDER_WINE:
        assert result.stderr == b"", result.stderr
    return result.returncode, result.stdout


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
    prelude = 'ixd() { %s "$IXD" "$@"; }\n' % " ".join(shlex.quote(word) for word in WINE)
    result = subprocess.run(["sh", "-c", prelude + script], cwd=cwd,
                            env=dict(os.environ, IXD=SETTINGS.ixd), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=timeout or PATIENCE, start_new_session=True)
    if not UNDER_WINE:
        assert result.stderr == b"", result.stderr
    return result.returncode, result.stdout


def without_dev_null():
    """The words that run a command in a mount namespace of its own, where
    it can mount an empty /dev; None where no such namespace can be made."""
    for words in (["unshare", "--mount"], ["unshare", "--mount", "--map-root-user"]):
        probe = subprocess.run(words + ["sh", "-c", "mount -t tmpfs none /dev && ! test -e /dev/null"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if probe.returncode == 0:
            return words
    return None


def shared_libraries(program):
    """The paths of the shared libraries that program loads, its loader
    included, as ldd lists them; none for a static program."""
    listed = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            timeout=60)
    return re.findall(r"(/\S+) \(0x", listed.stdout.decode())


def copy_into_root(root, program):
    """Copies program and the shared libraries it loads to the same paths
    below root, which will be a command's root folder, and makes root/proc
    for the /proc that the command gets."""
    os.makedirs(os.path.join(root, "proc"), exist_ok=True)
    for path in [program] + shared_libraries(program):
        inside = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(inside), mode=0o755, exist_ok=True)
        shutil.copy2(path, inside)


def in_a_root_as_nobody(root, wd):
    """The words that run a command with root as its root folder, a /proc
    of its own, wd as its working folder and user and group 65534."""
    return ["unshare", "--mount-proc", "--root=" + root, "--wd=" + wd, "--setgid=65534",
            "--setuid=65534"]


def root_change_refusal(work):
    """None when in_a_root_as_nobody can run a command here; else why not.
    It needs root, a mount namespace and the right to mount /proc there,
    which a chroot or a container often withholds even from root."""
    if os.getuid() != 0:
        return "changing the root folder needs root"
    root = os.path.join(work, "probe-root")
    shutil.rmtree(root, ignore_errors=True)
    true = shutil.which("true")
    copy_into_root(root, true)
    probe = subprocess.run(in_a_root_as_nobody(root, "/") + [true], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=60)
    shutil.rmtree(root, ignore_errors=True)
    if probe.returncode != 0:
        return "cannot run a command in a root folder of its own here: %s" % (
            probe.stderr.decode(errors="replace").strip() or "exit code %d" % probe.returncode)
    return None


def wait_until(condition, timeout, interval=0.02):
    """Polls condition until it holds or timeout seconds have passed; returns
    its last value."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(interval)
    return condition()


def process_fields(pid):
    """The fields of /proc/PID/stat after the program's name, which may hold
    any bytes (a name cut inside a character, say); None when there is no
    such process."""
    try:
        with open("/proc/%s/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].decode("ascii").split()
    except OSError:
        return None


def process_state(pid):
    """The state letter of process pid and, once it has ended, its status
    as wait reports it; ("", 0) when there is no such process."""
    fields = process_fields(pid)
    if fields is None:
        return "", 0
    return fields[0], int(fields[-1])


def session_members(sid):
    """Live processes of session sid (zombies do not count)."""
    members = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        fields = process_fields(pid)
        if fields and int(fields[3]) == sid and fields[0] != "Z":
            members.append(int(pid))
    return members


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
    # A sequence of which only the start has come is left out as well.
    text = re.sub(rb"\x1b(\[[0-9;?]*)?$", b"", text)
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text).replace(b"\r", b"")


class PtyRun:
    """A program started in a new session whose controlling terminal is a
    fresh pseudo-terminal: ixd with args (under Wine when needed), or
    command. Standard input is the terminal or a file; standard output the
    terminal, or what stdout names (a pipe, say). Used in a with statement,
    which ends whatever is left of the session. The terminal is wide enough
    for every line of ixd's (a Wine console breaks longer lines)."""

    def __init__(self, args, cwd, stdin=None, stdout=None, preexec_fn=None, command=None,
                 columns=250, **popen):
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
            command or WINE + [SETTINGS.ixd] + args, cwd=cwd, preexec_fn=take_terminal,
            pass_fds=(slave,), stdin=slave if stdin is None else stdin,
            stdout=slave if stdout is None else stdout, stderr=subprocess.DEVNULL, **popen)
        self.output = bytearray()
        self.closing = threading.Event()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _drain(self):
        # Reads only what is ready, so that close() can stop it: a Wine
        # server holds the terminal open after the run, and a read blocked
        # on it would go on past close() and, once the next run's terminal
        # got the same descriptor number, take that run's output.
        ready = select.poll()
        ready.register(self.master, select.POLLIN)
        while not self.closing.is_set():
            if not ready.poll(50):
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def prompts(self):
        return bytes(self.output).count(PROMPT.encode())

    def screen(self):
        """What the terminal has shown so far, as text: natively with the
        terminal's CR LF line ends read back as the LF that ixd wrote;
        under Wine as on_screen gives it, without blanks at line ends."""
        output = bytes(self.output)
        if UNDER_WINE:
            return re.sub(" +\n", "\n", decoded(on_screen(output)))
        return decoded(output.replace(b"\r\n", b"\n"))

    def paused(self, steady):
        """Whether the program, its screen as expected, waits for a key:
        natively the terminal is in the pause's raw mode, which the pause
        sets before it waits and undoes before anything else is written;
        under Wine, whose console's mode cannot be seen from here, the
        program runs on with its output stopped for a moment (steady: for
        how long the screen has stood as it is)."""
        if self.proc.poll() is not None:
            return False
        return steady >= 0.1 if UNDER_WINE else self.terminal_is_raw()

    def wait_for_pause(self, expected, timeout=PATIENCE):
        """Waits until the program waits for a key with expected (what
        screen() shows) on the screen. Returns (paused, screen): at once
        once the screen departs from expected, so that a changed text
        fails in no time; else when the pause has come, when the program
        has ended without it, or after timeout seconds."""
        deadline = time.monotonic() + timeout
        last, since, ended = None, 0.0, None
        while True:
            now = time.monotonic()
            shown = self.screen()
            if not could_become(shown, expected):
                return False, shown
            if shown != last:
                last, since = shown, now
            if shown == expected and self.paused(now - since):
                return True, shown
            if ended is None and self.proc.poll() is not None:
                ended = now
            # The terminal may show the last of the output after the end.
            if now > deadline or (ended is not None and now - ended > SETTLE):
                return False, shown
            time.sleep(0.02)

    def wait_for_screen(self, expected, timeout=PATIENCE):
        """Waits until the screen shows expected (what screen() shows) and
        returns it; returns at once once it departs from expected, and
        after timeout seconds."""
        wait_until(lambda: not could_become(self.screen(), expected)
                   or self.screen() == expected, timeout)
        return self.screen()

    def wait_for_output(self, text, timeout=PATIENCE):
        """Waits until text is on the screen; True when it is. A Wine
        console may show it after the program has ended."""
        return wait_until(lambda: text in on_screen(self.output), timeout)

    def wait_for_line(self, pattern, timeout=PATIENCE):
        """Waits until a whole line matching pattern (bytes, a regular
        expression without the line end) is on the screen, its line end
        included, so that nothing of it is still to come; returns the match,
        or None."""
        whole = re.compile(rb"(?m)^" + pattern + rb"\n")
        return wait_until(lambda: whole.search(on_screen(self.output)), timeout)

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
        self.closing.set()
        self.reader.join()
        os.close(self.master)


# ---------------------------------------------------------------------------
# Plain runs: files in, arguments, exit code, standard output, files out

class Folder:
    """A layout entry: an empty folder."""

    def __repr__(self):
        return "Folder()"


class Fifo:
    """A layout entry: a named pipe that nobody writes to."""

    def __repr__(self):
        return "Fifo()"


class Link(NamedTuple):
    """A layout entry: a symbolic link to target, a path in the run's folder."""
    target: str


class Copy(NamedTuple):
    """A layout entry: a copy of the file at source (a program, say)."""
    source: str


class Prefix(str):
    """Expected standard output of which only the start is known."""


class PlainRun(NamedTuple):
    """ixd run once with redirected standard input and output in a fresh
    folder laid out as layout says: {path: bytes of a file, Folder(), Fifo(),
    Link(target) or Copy(source)}, paths with "/" between folders. It must
    exit with code and print text (console_bytes of it, or a Prefix), and
    change nothing in the folder but make PDF_to_JPG_files holding exactly
    out ({name: bytes}); out None: it makes nothing at all."""
    name: str
    layout: dict
    args: list
    code: int
    text: str
    out: Optional[dict]
    skip: Optional[str] = None      # why the row cannot run in this build, or None
    program: Optional[str] = None   # ixd when None; else a path in the run's folder or absolute
    timeout: Optional[float] = None


# Laid-out entries get this time, so that a file rewritten with the same
# bytes shows even on a file system with coarse times.
LAID_OUT_TIME = 1000000000


def lay_out(cwd, layout):
    for path in sorted(layout):
        full = os.path.join(cwd, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        entry = layout[path]
        if isinstance(entry, bytes):
            write_file(full, entry)
        elif isinstance(entry, Folder):
            os.makedirs(full)
        elif isinstance(entry, Fifo):
            os.mkfifo(full)
        elif isinstance(entry, Link):
            os.symlink(os.path.join(cwd, entry.target), full)
        elif isinstance(entry, Copy):
            shutil.copy2(entry.source, full)
        else:
            raise TypeError("layout entry %r" % (entry,))
    for folder, folders, files in os.walk(cwd, topdown=False):
        for name in folders + files:
            os.utime(os.path.join(folder, name), ns=(LAID_OUT_TIME * 10**9,) * 2,
                     follow_symlinks=False)


def snapshot(cwd):
    """Every entry below cwd, links not followed: {path: (kind, the bytes of
    a file or the target of a link, modification time)}."""
    entries = {}

    def walk(folder, prefix):
        for entry in os.scandir(folder):
            path = prefix + entry.name
            mtime = entry.stat(follow_symlinks=False).st_mtime_ns
            if entry.is_symlink():
                entries[path] = ("link", os.readlink(entry.path), mtime)
            elif entry.is_dir():
                entries[path] = ("folder", None, mtime)
                walk(entry.path, path + "/")
            elif entry.is_file():
                entries[path] = ("file", read_file(entry.path), mtime)
            else:
                entries[path] = ("other", None, mtime)

    walk(cwd, "")
    return entries


def check_plain_run(test, row):
    """Runs one PlainRun row as a subtest of test."""
    with test.subTest(row.name):
        if row.skip:
            test.skipTest(row.skip)
        cwd = fresh_dir("run")
        lay_out(cwd, row.layout)
        before = snapshot(cwd)
        program = row.program
        if program and not os.path.isabs(program):
            program = os.path.join(cwd, *program.split("/"))
        code, out = run_ixd(row.args, cwd, timeout=row.timeout, program=program)
        if isinstance(row.text, Prefix):
            test.assertTrue(out.startswith(console_bytes(row.text)), out)
        else:
            test.assertEqual(out, console_bytes(row.text), row.args)
        test.assertEqual(code, row.code, row.args)
        after = snapshot(cwd)
        test.assertEqual({path: after.get(path) for path in before}, before,
                         "what was there before the run")
        made = {path: entry[1] if entry[0] == "file" else entry[0]
                for path, entry in after.items() if path not in before}
        expected = {}
        if row.out is not None:
            expected["PDF_to_JPG_files"] = "folder"
            expected.update(("PDF_to_JPG_files/" + name, data) for name, data in row.out.items())
        test.assertEqual(made, expected, "what the run made")
