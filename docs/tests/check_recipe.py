#!/usr/bin/env python3
"""Runs a batch recipe of docs/ixd.md exactly as it stands there.

    check_recipe.py --shell sh|parallel|cmd --doc docs/ixd.md --ixd PROGRAM
                    --examples DIR --work DIR

sh runs the block with /bin/sh and ixd on PATH. parallel runs it with /bin/sh
too, and every job goes over ssh to this machine under two host names: each
connection starts an sshd of the test's own through the client's ProxyCommand
(keys, host key and configuration in the work folder, no port listened on),
and that sshd puts the folder holding ixd on the PATH of the remote side. cmd
writes the block to a batch file and runs it with Wine's cmd (WINE names the
emulator), ixd.exe on PATH.
"""
import argparse
import getpass
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

# The helpers that the Python tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tests"))
import check_support  # noqa: E402
from check_support import need_tool  # noqa: E402
from doc_blocks import marked_block  # noqa: E402

ARGS = argparse.Namespace()
FAILING = "broken.pdf"
# Blanks, & and ! in a name must reach ixd as they are.
GOOD = ["a.pdf", os.path.join("sub dir", "b & c!.pdf")]
# The host names of the parallel recipe's test, both this machine over ssh.
HOSTS = ["ixd-host-a", "ixd-host-b"]
# A host whose ssh connection always fails, as one that is down.
DOWN_HOST = "ixd-host-down"


def copy_sample(scans, name):
    path = os.path.join(scans, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(os.path.join(ARGS.examples, "sample.pdf"), path)


def make_scans(root, with_failing):
    """Sample copies under root/scans, a text file beside them, and, if asked,
    one PDF whose output folder is taken already. Returns the work folder."""
    shutil.rmtree(root, ignore_errors=True)
    scans = os.path.join(root, "scans")
    names = GOOD + ([os.path.join("sub dir", FAILING)] if with_failing else [])
    for name in names:
        copy_sample(scans, name)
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


def make_ssh_setup():
    """Keys and configurations for ssh logins to this machine as the current
    user; returns the client configuration to give ssh with -F."""
    folder = os.path.join(ARGS.work, "ssh")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    sshd = need_tool("sshd")
    keygen = need_tool("ssh-keygen")
    for tool in ("ssh", "parallel", "setsid"):
        need_tool(tool)
    for key in ("host_key", "user_key"):
        subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(folder, key)],
                       check=True)
    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        # sshd started as root needs its privilege separation folder, which the
        # system's SSH service makes when it starts.
        os.makedirs("/run/sshd", 0o755)
    server = os.path.join(folder, "sshd_config")
    write_sshd_config(server, folder, use_pam=False)
    with open(os.path.join(folder, "host_key.pub")) as f:
        host_key = f.read().split()
    with open(os.path.join(folder, "known_hosts"), "w") as f:
        f.write("%s %s %s\n" % (",".join(HOSTS), host_key[0], host_key[1]))
    client = os.path.join(folder, "ssh_config")
    with open(client, "w") as f:
        f.write("Host %s\n" % " ".join(HOSTS))
        f.write("    ProxyCommand %s -i -f %s\n" % (shlex.quote(sshd), shlex.quote(server)))
        f.write("Host %s\n" % DOWN_HOST)
        f.write("    ProxyCommand false\n")
        f.write("Host *\n")
        f.write("    User %s\n" % getpass.getuser())
        f.write('    IdentityFile "%s"\n' % os.path.join(folder, "user_key"))
        f.write("    IdentitiesOnly yes\n    BatchMode yes\n    StrictHostKeyChecking yes\n")
        f.write('    UserKnownHostsFile "%s"\n' % os.path.join(folder, "known_hosts"))
        f.write("    LogLevel ERROR\n")
    # Without PAM, sshd refuses an account whose password is locked ("!" in
    # /etc/shadow, as root's often is); PAM's account check lets a key in.
    if not can_log_in(client):
        write_sshd_config(server, folder, use_pam=True)
        if not can_log_in(client):
            result = subprocess.run(["ssh", "-F", client, HOSTS[0], "true"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=60)
            sys.exit("cannot log in over ssh to this machine:\n" +
                     result.stdout.decode("utf-8", "replace"))
    return client


def write_sshd_config(path, folder, use_pam):
    with open(path, "w") as f:
        f.write('HostKey "%s"\n' % os.path.join(folder, "host_key"))
        f.write('AuthorizedKeysFile "%s"\n' % os.path.join(folder, "user_key.pub"))
        f.write("PasswordAuthentication no\nKbdInteractiveAuthentication no\n")
        f.write("UsePAM %s\n" % ("yes" if use_pam else "no"))
        f.write("StrictModes no\nPidFile none\nLogLevel ERROR\n")
        # The remote side finds ixd on its PATH, as on a host where it is installed.
        f.write('SetEnv "PATH=%s:/usr/bin:/bin"\n' % program_folder())


def can_log_in(client):
    return subprocess.run(["ssh", "-F", client, HOSTS[0], "true"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=60).returncode == 0


SSH_CONFIG = None


def write_hosts(cwd, hosts):
    """The recipe's file `hosts`: one ixd at a time on each host."""
    with open(os.path.join(cwd, "hosts"), "w") as f:
        f.writelines("1/%s\n" % host for host in hosts)


def start_recipe(cwd, recipe=None):
    """Starts the recipe in cwd; returns the process, its output in one pipe."""
    global SSH_CONFIG
    if recipe is None:
        recipe = marked_block(ARGS.doc, "recipe: " + ARGS.shell)
    bin_dir = program_folder()
    env = dict(os.environ, PWD=cwd)
    if ARGS.shell == "sh":
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        command = ["sh", "-c", recipe]
    elif ARGS.shell == "parallel":
        if SSH_CONFIG is None:
            SSH_CONFIG = make_ssh_setup()
        if not os.path.exists(os.path.join(cwd, "hosts")):
            write_hosts(cwd, HOSTS)
        # The ssh command that parallel runs, as a user's ~/.ssh/config would
        # set it up; parallel keeps its own files under HOME.
        env["PARALLEL_SSH"] = "ssh -F " + shlex.quote(SSH_CONFIG)
        env["HOME"] = os.path.join(ARGS.work, "home")
        os.makedirs(env["HOME"], exist_ok=True)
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
    return subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def finish_recipe(process):
    """Waits for a started recipe; returns (exit status, everything it printed)."""
    output = process.communicate(timeout=300)[0].decode("utf-8", "replace")
    print(output)
    return process.returncode, output


def run_recipe(cwd, recipe=None):
    return finish_recipe(start_recipe(cwd, recipe))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def joblog(cwd):
    """The rows of the parallel recipe's ixd.joblog, each a dict of its columns."""
    with open(os.path.join(cwd, "ixd.joblog")) as f:
        # Only whole lines: parallel may be writing the log.
        lines = f.read().split("\n")[:-1]
    if not lines:
        return []
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t", len(header) - 1))) for line in lines[1:]]


def listed(cwd):
    """The names in the parallel recipe's ixd.list, in the order of its job numbers."""
    return read(os.path.join(cwd, "ixd.list")).decode("utf-8").split("\0")[:-1]


def descendants_named(pid, name):
    """Process ids of the processes under pid whose command name is name."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            parents[int(entry)] = (ppid, comm)
    found = []
    for child, (ppid, comm) in parents.items():
        ancestor = ppid
        while ancestor > 1 and ancestor != pid:
            ancestor = parents.get(ancestor, (0, ""))[0]
        if ancestor == pid and comm == name:
            found.append(child)
    return found


def stop_if_running(process):
    """Ends a recipe that a failed test left running, parallel first."""
    if process.poll() is None:
        for pid in descendants_named(process.pid, "parallel"):
            os.kill(pid, signal.SIGTERM)
        process.kill()
        process.communicate()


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


class RunThatGoesOn(Recipe):
    """The parallel recipe stopped part way, or with a host lost, and run again."""

    def make_many(self, root, count):
        shutil.rmtree(root, ignore_errors=True)
        names = ["%02d %s" % (n, GOOD[n % len(GOOD)]) for n in range(count)]
        for name in names:
            copy_sample(os.path.join(root, "scans"), name)
        return names

    def assertEveryFileOnce(self, work, names):
        """Each name is in the joblog once, done with 0, through one of the hosts
        over ssh, and extracted."""
        rows = joblog(work)
        self.assertEqual(sorted(int(row["Seq"]) for row in rows),
                         list(range(1, len(names) + 1)))
        for row in rows:
            self.assertEqual((row["Exitval"], row["Signal"]), ("0", "0"), row)
            self.assertIn(row["Host"], HOSTS)
        for name in names:
            self.assertExtracted(os.path.join(work, "scans"), name)

    def test_stopped_with_hup_goes_on_where_it_stopped(self):
        work = os.path.join(ARGS.work, "stopped")
        names = self.make_many(work, 12)
        process = start_recipe(work)
        self.addCleanup(stop_if_running, process)
        # Stop as a user would once the run is under way: HUP to parallel.
        log = os.path.join(work, "ixd.joblog")
        while process.poll() is None:
            if os.path.exists(log) and len(joblog(work)) >= 1:
                for pid in descendants_named(process.pid, "parallel"):
                    os.kill(pid, signal.SIGHUP)
                break
            time.sleep(0.05)
        code, output = finish_recipe(process)
        self.assertEqual(code, 0, output)
        # Nothing is left half done: a file has its folder only if it is logged as
        # done, and then its images are all there.
        pdfs = listed(work)
        self.assertEqual(sorted(pdfs), sorted(os.path.join(work, "scans", n) for n in names))
        done = {pdfs[int(row["Seq"]) - 1] for row in joblog(work) if row["Exitval"] == "0"}
        for pdf in pdfs:
            self.assertEqual(os.path.exists(pdf + ".d"), pdf in done, pdf)
        for pdf in done:
            self.assertExtracted(os.path.dirname(pdf), os.path.basename(pdf))

        code, output = run_recipe(work)
        self.assertEqual(code, 0, output)
        self.assertNotIn("failed", output)
        self.assertEveryFileOnce(work, names)

        # Once everything is done, a run again does nothing.
        before = read(log)
        code, output = run_recipe(work)
        self.assertEqual(code, 0, output)
        self.assertEqual(read(log), before)

    def test_files_of_a_lost_host_run_again_with_resume_failed(self):
        work = os.path.join(ARGS.work, "lost-host")
        names = self.make_many(work, 6)
        write_hosts(work, [HOSTS[0], DOWN_HOST])
        code, output = run_recipe(work)
        self.assertNotEqual(code, 0, output)
        rows = joblog(work)
        self.assertEqual(len(rows), len(names))
        lost = [row for row in rows if row["Host"] == DOWN_HOST]
        for row in lost:
            self.assertEqual(row["Exitval"], "255", row)
        self.assertEqual(sum(1 for name in names
                             if os.path.exists(os.path.join(work, "scans", name + ".d"))),
                         len(rows) - len(lost))

        # As the recipe's notes say: the host list put right, --resume-failed.
        write_hosts(work, HOSTS)
        recipe = marked_block(ARGS.doc, "recipe: parallel")
        self.assertEqual(recipe.count(" --resume "), 1)
        code, output = run_recipe(work, recipe.replace(" --resume ", " --resume-failed "))
        self.assertEqual(code, 0, output)
        self.assertNotIn("failed", output)
        for name in names:
            self.assertExtracted(os.path.join(work, "scans"), name)
        for row in joblog(work)[len(rows):]:
            self.assertEqual(row["Exitval"], "0", row)


def setUpModule():
    # The recipes run in folders under the work folder, and the names they
    # print are compared with paths made from it.
    ARGS.work = os.path.abspath(ARGS.work)


def load_tests(loader, tests, pattern):
    """The parallel recipe runs the tests of a run that goes on, the others
    the tests of one run."""
    return loader.loadTestsFromTestCase(RunThatGoesOn if ARGS.shell == "parallel" else Recipe)


if __name__ == "__main__":
    check_support.main(ARGS, ["--doc", "--ixd", "--examples", "--work"],
                       {"--shell": ("sh", "parallel", "cmd")})
