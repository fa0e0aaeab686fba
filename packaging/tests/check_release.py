#!/usr/bin/env python3
"""Makes the release twice with scripts/release.sh and checks it as someone
who rebuilds it, and a user who verifies it, would.

    check_release.py --source DIR --work DIR

The checkout's files are committed in a fresh repository, at a time that is
not the changelog's, checked out again as a clone with core.autocrlf=true
would be, and released there with throwaway signing keys, as this user,
under umask 022, in UTC: release.sh keeps the unsigned files beside the
signed ones.

source: the release's source tarball is gzip without a name or time, holds
the commit's files under ixd-tools-<version>/, and its packaging/commit-time
holds the commit's time.

reproducible: that very tarball, unpacked (no .git: the time comes from
packaging/commit-time), is released by reprotest, which varies
the build path, umask (002), time zone (UTC+14 against UTC), locale, HOME,
PATH, kernel name, CPUs and address space layout. Its temporary folders lie
on tmpfs where /dev/shm has room; the build command itself sets the clock
three days ahead (faketime) and, as root, builds as the user nobody. The
result must be the first release's unsigned files, byte for byte; where it
is not, diffoscope's report says where.

signed: SHA256SUMS covers every file and checks out, its signature
verifies, both programs' Authenticode signatures verify with the signing
time of the source, removing them gives back the unsigned programs, and
everything else is the same as unsigned.

Prints one line per check, "NAME: passed" or "NAME: FAILED ...", and exits
non-zero if any failed.
"""

import argparse
import glob
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

REPROTEST_VARIATIONS = ",".join([
    "+all",
    # Need sudo, a FUSE file system (disorderfs) or, with nobody as the
    # second user, a user namespace that maps nobody; the second user is
    # made in the build command instead.
    "-user_group", "-fileordering", "-domain_host",
    # reprotest's faketime would run as root around nobody's build, whose
    # processes cannot open root's shared clock and leave their own behind
    # in /dev/shm; the build command runs faketime as the builder.
    "-time",
    # The one locale that every Debian system has.
    "locales.locale=C.UTF-8",
])


def faketime_command():
    """The clock three days ahead for what follows. The library is preloaded
    directly: the faketime wrapper needs a /dev/shm that the builder can
    write, which a chroot with a bare /dev lacks."""
    libraries = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not libraries:
        return "faketime -f +3d"
    return "env FAKETIME=+3d LD_PRELOAD=%s" % shlex.quote(libraries[0])


FAKETIME = faketime_command()


class Failure(Exception):
    pass


def run(command, cwd=None, env=None, umask=None, check=True):
    def set_umask():
        if umask is not None:
            os.umask(umask)
    result = subprocess.run(command, cwd=cwd, env=env, preexec_fn=set_umask,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise Failure("%s exited with %d:\n%s" % (" ".join(command), result.returncode,
                                                  result.stdout))
    return result


def source_files(source):
    """The files of the checkout, as git sees them, or every file but the
    build folders in a tree without .git."""
    if os.path.exists(os.path.join(source, ".git")):
        listing = run(["git", "-c", "safe.directory=" + source, "-C", source, "ls-files", "-z",
                       "--cached", "--others", "--exclude-standard"]).stdout
        return [n for n in listing.split("\0")
                if n and os.path.lexists(os.path.join(source, n))]
    found = []
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in ("build", ".git", "__pycache__")]
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), source))
    return found


GIT = ["git", "-c", "init.defaultBranch=release", "-c", "user.name=release test",
       "-c", "user.email=release-test@example.invalid", "-c", "commit.gpgsign=false",
       "-c", "core.hooksPath=/dev/null"]


def commit_copy(source, files, target, epoch):
    """A repository of one commit, made at `epoch`, holding the source files."""
    for name in files:
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        if os.path.islink(path):
            os.symlink(os.readlink(path), os.path.join(target, name))
        else:
            shutil.copy(path, os.path.join(target, name))
    stamp = "@%d +0000" % epoch
    env = dict(os.environ, GIT_AUTHOR_DATE=stamp, GIT_COMMITTER_DATE=stamp)
    run(GIT + ["-C", target, "init", "-q"])
    run(GIT + ["-C", target, "add", "-A"])
    run(GIT + ["-C", target, "commit", "-q", "-m", "copy of the checkout"], env=env)


def check_out_with_crlf(tree):
    """Writes the files of the commit again as Git for Windows' default,
    core.autocrlf=true, would: text files get CR LF unless the repository's
    attributes say otherwise."""
    run(GIT + ["-C", tree, "config", "core.autocrlf", "true"])
    for name in run(GIT + ["-C", tree, "ls-files", "-z"]).stdout.split("\0"):
        if name:
            os.remove(os.path.join(tree, name))
    run(GIT + ["-C", tree, "checkout", "--", "."])


def changelog_time(tree):
    return int(run(["dpkg-parsechangelog", "-l",
                    os.path.join(tree, "packaging", "linux", "changelog"),
                    "-S", "Timestamp"]).stdout)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_keys(folder, gnupg):
    """A self-signed code-signing certificate with its key, and a GnuPG key
    in the home `gnupg`, neither with a passphrase."""
    os.makedirs(folder)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
         "-subj", "/CN=ixd release test", "-keyout", key, "-out", cert,
         "-addext", "keyUsage=critical,digitalSignature",
         "-addext", "extendedKeyUsage=codeSigning"])
    env = dict(os.environ, GNUPGHOME=gnupg)
    run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
         "ixd release test <release-test@example.invalid>", "rsa2048", "sign", "1d"], env=env)
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env).stdout
    fingerprint = re.search(r"(?m)^fpr:+([0-9A-F]{40}):", listing).group(1)
    return cert, key, fingerprint


def first_release(tree, out, keys, gnupg):
    """The signed release of the repository, as this user, umask 022, UTC."""
    cert, key, fingerprint = keys
    env = dict(os.environ, TZ="UTC0", IXD_SIGN_CERT=cert, IXD_SIGN_KEY=key,
               IXD_GPG_KEY=fingerprint, GNUPGHOME=gnupg)
    started = time.monotonic()
    run(["sh", os.path.join(tree, "scripts", "release.sh"), out], cwd=tree, env=env, umask=0o022)
    return time.monotonic() - started


def second_user(folder):
    """As root, the user nobody, if it can reach `folder`; otherwise none."""
    if os.getuid() != 0:
        return None
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        return None
    # A folder above may be closed to others (/root, say).
    reach = subprocess.run(["setpriv", "--reuid=%d" % nobody.pw_uid,
                            "--regid=%d" % nobody.pw_gid, "--clear-groups", "test", "-x", folder])
    return nobody if reach.returncode == 0 else None


def build_command(work, user, tarball):
    """What reprotest runs in its copy of the folder that holds the source
    tarball alone: the tarball unpacked, and its release.sh releasing it
    into out/, as `user` in a copy of the folder of its own when there is
    one."""
    name = os.path.basename(tarball)
    release = "tar -xzf %s && %s sh %s/scripts/release.sh --source-tarball %s" % (
        shlex.quote(name), FAKETIME, shlex.quote(name[:-len(".tar.gz")]), shlex.quote(name))
    if user is None:
        return release + " out"
    # reprotest's folders are closed to others; nobody builds in a copy that
    # it owns, under a path of its own, and the files come back to out/.
    home = tempfile.mkdtemp(prefix="ixd-release-nobody-", dir=work)
    os.chmod(home, 0o755)
    tree = os.path.join(home, "another", "path", "to", "ixd")
    as_nobody = "setpriv --reuid=%d --regid=%d --clear-groups" % (user.pw_uid, user.pw_gid)
    return " && ".join([
        "mkdir -p %s" % shlex.quote(os.path.dirname(tree)),
        "cp -R . %s" % shlex.quote(tree),
        "mkdir %s" % shlex.quote(os.path.join(home, "tmp")),
        "chown -R %d:%d %s" % (user.pw_uid, user.pw_gid, shlex.quote(home)),
        "(cd %s && TMPDIR=%s %s sh -c %s)" % (
            shlex.quote(tree), shlex.quote(os.path.join(home, "tmp")), as_nobody,
            shlex.quote(release + " " + shlex.quote(os.path.join(home, "out")))),
        "cp -R %s out" % shlex.quote(os.path.join(home, "out")),
    ])


def source_tarball(out):
    tarballs = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    if len(tarballs) != 1:
        raise Failure("expected one source tarball in %s, found %s" % (out, tarballs))
    return os.path.join(out, tarballs[0])


def faketime_segments():
    return set(glob.glob("/dev/shm/faketime_*") + glob.glob("/dev/shm/sem.faketime_*"))


def check_reproducible(work, unsigned_out):
    """reprotest releases the first release's source tarball with its
    variations and compares the result with that release's unsigned files."""
    tarball = source_tarball(unsigned_out)
    base = "/dev/shm" if has_room("/dev/shm", 512) else work
    holder = tempfile.mkdtemp(prefix="ixd-release-second-", dir=base)
    os.chmod(holder, 0o755)
    try:
        control = os.path.join(holder, "control")
        shutil.copytree(unsigned_out, os.path.join(control, "source-root", "out"))
        source = os.path.join(holder, "source")
        os.mkdir(source)
        shutil.copy(tarball, source)
        user = second_user(holder)
        store = os.path.join(work, "reprotest")
        command = ["reprotest", "--store-dir", store, "--control-build", control,
                   "--variations", REPROTEST_VARIATIONS, "--min-cpus", "1",
                   "-s", source, build_command(holder, user, tarball), "out/*"]
        started = time.monotonic()
        clocks = faketime_segments()
        result = run(command, env=dict(os.environ, TMPDIR=holder), check=False)
        seconds = time.monotonic() - started
        # The preloaded clock leaves its shared memory behind when the
        # process that made it execs another program.
        for segment in faketime_segments() - clocks:
            try:
                os.remove(segment)
            except OSError:
                pass
        print("second release: the source tarball, by reprotest in %s, %s: %.0f s"
              % (base, user.pw_name if user else "the same user", seconds))
        report = os.path.join(store, "experiment-1.diffoscope.out")
        if result.returncode != 0 and os.path.exists(report):
            raise Failure("the source tarball's release differs from the checkout's; "
                          "diffoscope:\n" + read(report).decode("utf-8", "replace"))
        if result.returncode != 0:
            raise Failure("reprotest exited with %d:\n%s" % (result.returncode, result.stdout))
    finally:
        shutil.rmtree(holder, ignore_errors=True)


def check_source(tree, out, epoch):
    name = os.path.basename(source_tarball(out))
    data = read(os.path.join(out, name))
    # ID, deflate, flags without FNAME, then a zero time.
    if data[:3] != b"\x1f\x8b\x08" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0":
        raise Failure("%s is not gzip without a name and time: %s" % (name, data[:10].hex()))
    prefix = name[:-len(".tar.gz")] + "/"
    with tarfile.open(os.path.join(out, name)) as archive:
        members = {m.name: m for m in archive.getmembers()}
        outside = [n for n in members if not (n + "/").startswith(prefix)]
        if outside:
            raise Failure("%s holds files outside %s: %s" % (name, prefix, outside[:5]))
        commit_time = archive.extractfile(prefix + "packaging/commit-time").read()
    if commit_time != b"%d\n" % epoch:
        raise Failure("packaging/commit-time in %s holds %r, not the commit's time %d"
                      % (name, commit_time, epoch))
    committed = run(GIT + ["-C", tree, "ls-files", "-z"]).stdout.split("\0")
    files = sorted(n[len(prefix):] for n, m in members.items() if not m.isdir())
    if files != sorted(n for n in committed if n):
        raise Failure("%s does not hold the commit's files" % name)
    print("  %s: %d files, %d bytes" % (name, len(files), len(data)))


def has_room(folder, megabytes):
    try:
        info = os.statvfs(folder)
    except OSError:
        return False
    return os.access(folder, os.W_OK) and info.f_bavail * info.f_frsize >= megabytes << 20


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return {i.filename: (i, archive.read(i)) for i in archive.infolist()}


def check_signed(work, epoch, out, unsigned_out, cert, gnupg):
    names = sorted(os.listdir(out))
    sums = read(os.path.join(out, "SHA256SUMS")).decode()
    covered = sorted(line.split("  ", 1)[1] for line in sums.splitlines())
    if covered != sorted(set(names) - {"SHA256SUMS", "SHA256SUMS.asc"}) or len(covered) != 3:
        raise Failure("SHA256SUMS covers %s; the folder holds %s" % (covered, names))
    run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out)
    if not read(os.path.join(out, "SHA256SUMS.asc")).startswith(b"-----BEGIN PGP SIGNATURE-----"):
        raise Failure("SHA256SUMS.asc is not an armoured signature")
    run(["gpg", "--batch", "--verify", "SHA256SUMS.asc", "SHA256SUMS"], cwd=out,
        env=dict(os.environ, GNUPGHOME=gnupg))

    if sorted(os.listdir(unsigned_out)) != sorted(set(names) - {"SHA256SUMS.asc"}):
        raise Failure("the unsigned release holds %s, the signed %s"
                      % (sorted(os.listdir(unsigned_out)), names))
    for name in names:
        if name.endswith((".deb", ".tar.gz")) and read(os.path.join(out, name)) != \
                read(os.path.join(unsigned_out, name)):
            raise Failure("%s differs from the unsigned release's" % name)
    [zip_name] = [n for n in names if n.endswith(".zip")]
    signed = zip_members(os.path.join(out, zip_name))
    unsigned = zip_members(os.path.join(unsigned_out, zip_name))
    if list(signed) != list(unsigned):
        raise Failure("the signed zip holds %s, the unsigned %s" % (list(signed), list(unsigned)))
    programs = [n for n in signed if n.endswith(".exe")]
    if len(programs) != 2:
        raise Failure("expected two programs in the zip, found %s" % programs)
    moment = time.gmtime(epoch)
    expected_time = "%s %d %s" % (time.strftime("%b", moment), moment.tm_mday,
                                  time.strftime("%H:%M:%S %Y GMT", moment))
    for member in signed:
        if member not in programs:
            if signed[member][1] != unsigned[member][1]:
                raise Failure("%s differs from the unsigned release's" % member)
            continue
        exe = os.path.join(work, "signed-" + os.path.basename(member))
        with open(exe, "wb") as f:
            f.write(signed[member][1])
        report = run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe]).stdout
        if "Signature verification: ok" not in report:
            raise Failure("%s: the signature does not verify:\n%s" % (member, report))
        if not re.search(r"(?m)Message digest algorithm\s*:\s*SHA256", report):
            raise Failure("%s is not signed with SHA-256:\n%s" % (member, report))
        times = [re.sub(r"\s+", " ", t.strip()) for t in re.findall(r"Signing time: (.*)", report)]
        if times != [expected_time]:
            raise Failure("%s: signing time %s, expected %s" % (member, times, expected_time))
        stripped = exe + ".unsigned"
        run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped])
        if read(stripped) != unsigned[member][1]:
            raise Failure("%s without its signature differs from the unsigned program" % member)
        print("  %s: signed %s, %d bytes; without the signature the unsigned bytes"
              % (member, times[0], len(signed[member][1])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)

    missing = [t for t in ("git", "reprotest", "diffoscope", "faketime", "osslsigncode", "gpg",
                           "openssl", "setpriv", "dpkg-parsechangelog")
               if shutil.which(t) is None]
    if missing:
        print("reproducible: FAILED: %s not found; sh scripts/setup.sh installs them"
              % ", ".join(missing))
        print("signed: FAILED: not run")
        return 1

    tree = os.path.join(work, "checkout", "ixd")
    out = os.path.join(work, "checkout", "out")
    unsigned_out = os.path.join(tree, "build", "release", "unsigned")
    # A day and a bit after the changelog's entry: a release that fell back
    # on the changelog would show it.
    epoch = changelog_time(source) + 90061
    commit_copy(source, source_files(source), tree, epoch)
    check_out_with_crlf(tree)

    # GnuPG's home holds the agent's socket, whose path must stay short: in
    # /tmp if the temporary folder's own is long. It is removed below.
    base = tempfile.gettempdir()
    gnupg = tempfile.mkdtemp(prefix="ixd-gnupg-", dir=base if len(base) <= 60 else "/tmp")
    failed = 0
    try:
        keys = make_keys(os.path.join(work, "keys"), gnupg)
        try:
            seconds = first_release(tree, out, keys, gnupg)
        except Failure as failure:
            print("reproducible: FAILED: the first release failed: %s" % failure)
            print("signed: FAILED: not run, the first release failed")
            return 1
        print("first release: %s, a checkout committed at %d, umask 022, UTC, %s, signed: %.0f s"
              % (tree, epoch, pwd.getpwuid(os.getuid()).pw_name, seconds))
        print(read(os.path.join(unsigned_out, "SHA256SUMS")).decode(), end="")
        for check, name in ((lambda: check_source(tree, unsigned_out, epoch), "source"),
                            (lambda: check_reproducible(work, unsigned_out),
                             "reproducible"),
                            (lambda: check_signed(work, epoch, out, unsigned_out, keys[0], gnupg),
                             "signed")):
            try:
                check()
                print("%s: passed" % name)
            except Failure as failure:
                print("%s: FAILED: %s" % (name, failure))
                failed += 1
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=gnupg),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(gnupg, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
