"""The command line that every end-to-end script shares: it picks one group
of tests (a unittest.TestCase class), runs it, and under Wine keeps one Wine
server for the whole group.

A script hands main() its groups and two functions of its own:

    import e2e_runner

    def add_options(parser):      # an argparse.ArgumentParser
        parser.add_argument("--program", required=True)

    def configure(options):       # the parsed options, before any test runs
        ...

    e2e_runner.main({"runs": Runs, "pause": Pause}, add_options, configure)

and is then run as

    SCRIPT [OPTIONS] GROUP [TEST...]   runs GROUP, or only the named test methods
    SCRIPT --list-groups               prints the group names, one a line

It ends with 0 when every test passed (skips count as passed), else 1.
"""
import argparse
import contextlib
import os
import selectors
import shutil
import subprocess
import sys
import time
import unittest

# What the build puts in front of a Windows program ("wine"); empty natively.
WINE = os.environ.get("WINE", "").split()
# How long the prefix's server and system processes may take to start. On
# a loaded machine that alone can take minutes; the tests' own limits count
# from the moment it is up. The build gives each Wine test this much more
# time than its work needs (WINE_START_SECONDS in cmake/Testing.cmake).
WINE_START_SECONDS = int(os.environ.get("IXD_WINE_START_SECONDS", "600"))


def holder_command():
    """A client that keeps the server: cmd.exe waiting for a line. In a
    64-bit prefix the 32-bit one, so that the 32-bit side that the programs
    under test need is loaded before the first test too."""
    cmd = "cmd"
    prefix = os.environ.get("WINEPREFIX", "")
    if os.path.isfile(os.path.join(prefix, "drive_c", "windows", "syswow64", "cmd.exe")):
        cmd = "C:\\windows\\syswow64\\cmd.exe"
    return WINE + [cmd, "/c", "echo kept& set /p line="]


def wine_processes():
    """The processes of this WINEPREFIX that still run, one a line: id,
    parent, state, seconds since it started, where the kernel holds it, the
    command line. For the message of a run that passed its limit: it names
    what still ran then (a program of the test, explorer.exe, wineboot,
    winedbg, ...)."""
    prefix = ("WINEPREFIX=" + os.environ.get("WINEPREFIX", "")).encode()
    with open("/proc/uptime") as f:
        uptime = float(f.read().split()[0])
    lines = []
    for pid in sorted((name for name in os.listdir("/proc") if name.isdigit()), key=int):
        if int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid) as f:
                # After the name in parentheses: state, parent, ... start time.
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/wchan" % pid) as f:
                wchan = f.read() or "-"
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        age = uptime - int(fields[19]) / os.sysconf("SC_CLK_TCK")
        lines.append("%s %s %s %.0fs %s %s" % (pid, fields[1], fields[0], age, wchan, command))
    if not lines:
        return "no process of this prefix runs"
    return "\n".join(["pid parent state age waits-in command"] + lines)


def first_line(stream, seconds):
    """The first line of a pipe, or None if none came within `seconds`."""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        if not selector.select(seconds):
            return None
    return stream.readline()


@contextlib.contextmanager
def kept_wineserver():
    """Keeps the prefix's Wine server running while the block runs.

    Without it each run of a Windows program starts a server and the
    prefix's system processes, which costs a second or two, and a run
    started with a file size limit or a umask would hand that limit or mask
    to the server it starts. A held client keeps the server up whoever
    started it; the server lingers for 10 s after the block, so that the next
    group can take it over. Groups running side by side in one prefix share
    it. Does nothing when the tests run natively."""
    if not WINE:
        yield
        return
    deadline = time.monotonic() + WINE_START_SECONDS
    not_started = SystemExit("Wine's server and the prefix's system processes did not start "
                             "within %d s" % WINE_START_SECONDS)
    server = shutil.which("wineserver")
    if server:
        # Exit code 2: a server runs already; the held client keeps it. The
        # server must not hold this process's output open: CTest waits for
        # the end of a test's output, which would come only once the server
        # has ended too.
        try:
            subprocess.run([server, "-p10"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=max(0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise not_started from None
    # cmd.exe waits for a line on its standard input, which the block's end
    # (or this process's end, whatever the cause) closes.
    holder = subprocess.Popen(holder_command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # Its first line shows that the server and the prefix's system
        # processes are up.
        line = first_line(holder.stdout, max(0, deadline - time.monotonic()))
        if line is None:
            raise not_started
        if not line.startswith(b"kept"):
            raise SystemExit("the Wine client that keeps the server could not start")
        yield
    finally:
        holder.stdin.close()
        try:
            holder.wait(60)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()
        holder.stdout.close()


def main(groups, add_options, configure, argv=None):
    """Runs the group that the command line names; groups is {name: class}."""
    argv = sys.argv[1:] if argv is None else argv
    # Asked for at configure time, before the options that a run needs exist.
    if "--list-groups" in argv:
        print("\n".join(groups))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--list-groups", action="store_true",
                        help="print the group names, one a line, and nothing else")
    add_options(parser)
    parser.add_argument("group", choices=sorted(groups))
    parser.add_argument("tests", nargs="*", help="test method names")
    options = parser.parse_args(argv)
    configure(options)
    cls = groups[options.group]
    suite = (unittest.TestSuite(cls(name) for name in options.tests) if options.tests
             else unittest.TestLoader().loadTestsFromTestCase(cls))
    with kept_wineserver():
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
