#!/usr/bin/env python3
"""Makes the release three times with scripts/release.sh and checks it as
someone who rebuilds it, and a user who verifies it, would.

    check_release.py --source DIR --work DIR

reproducible: two copies of the source, in folders of different paths (the
second on tmpfs when /dev/shm has room), are released under umask 022 and
002, in time zones fourteen hours apart, the second with the clock three
days ahead (faketime) and, when run as root, as the user nobody. The second
copy has no .git, as an unpacked source archive, and so takes its time from
the changelog; the first is a repository whose one commit has that time.
Both SHA256SUMS must be the same.

signed: the first copy is released again with a throwaway certificate and
GnuPG key. SHA256SUMS covers every file and checks out, its signature
verifies, both programs' Authenticode signatures verify with the signing
time of the source, removing them gives back the unsigned programs, and
everything else is the same as unsigned.

Prints one line per check, "NAME: passed" or "NAME: FAILED ...", and exits
non-zero if any failed.
"""

import argparse
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ZONE_EAST = "LHT-14"  # fourteen hours ahead of UTC, without needing tzdata
ZONE_UTC = "UTC0"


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
    return result.stdout


def source_files(source):
    """The files of the checkout, as git sees them, or every file but the
    build folders in a tree without .git."""
    if os.path.exists(os.path.join(source, ".git")):
        listing = run(["git", "-c", "safe.directory=" + source, "-C", source, "ls-files", "-z",
                       "--cached", "--others", "--exclude-standard"])
        return [n for n in listing.split("\0")
                if n and os.path.lexists(os.path.join(source, n))]
    found = []
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in ("build", ".git", "__pycache__")]
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), source))
    return found


def copy_source(source, files, target, epoch=None):
    """A copy of the source files; with a repository of one commit made at
    the epoch when there is one."""
    for name in files:
        path = os.path.join(source, name)
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        if os.path.islink(path):
            os.symlink(os.readlink(path), os.path.join(target, name))
        else:
            shutil.copy(path, os.path.join(target, name))
    if epoch is not None:
        stamp = "@%d +0000" % epoch
        env = dict(os.environ, GIT_AUTHOR_DATE=stamp, GIT_COMMITTER_DATE=stamp)
        git = ["git", "-c", "init.defaultBranch=release", "-c", "user.name=release test",
               "-c", "user.email=release-test@example.invalid", "-c", "commit.gpgsign=false",
               "-c", "core.hooksPath=/dev/null", "-C", target]
        run(git + ["init", "-q"])
        run(git + ["add", "-A"])
        run(git + ["commit", "-q", "-m", "copy of the checkout"], env=env)


def release(tree, out, env, umask, prefix=()):
    started = time.monotonic()
    run(list(prefix) + ["sh", os.path.join(tree, "scripts", "release.sh"), out],
        cwd=tree, env=env, umask=umask)
    return time.monotonic() - started


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return {i.filename: (i, archive.read(i)) for i in archive.infolist()}


def explain_difference(out_a, out_b):
    """Where two releases differ, member by member, for the failure message."""
    lines = []
    for name in sorted(os.listdir(out_a)):
        a, b = os.path.join(out_a, name), os.path.join(out_b, name)
        if not os.path.exists(b) or read(a) == read(b):
            continue
        lines.append("%s differs" % name)
        if name.endswith(".zip"):
            members_a, members_b = zip_members(a), zip_members(b)
            if list(members_a) != list(members_b):
                lines.append("  member order: %s / %s" % (list(members_a), list(members_b)))
            for member in sorted(set(members_a) & set(members_b)):
                (ia, da), (ib, db) = members_a[member], members_b[member]
                for field in ("date_time", "external_attr", "create_system", "extra"):
                    if getattr(ia, field) != getattr(ib, field):
                        lines.append("  %s %s: %r / %r" % (member, field, getattr(ia, field),
                                                           getattr(ib, field)))
                if da != db:
                    lines.append("  %s: contents differ" % member)
        elif name.endswith(".deb"):
            for option in ("--info", "--contents"):
                got_a = run(["dpkg-deb", option, a], check=False).splitlines()
                got_b = run(["dpkg-deb", option, b], check=False).splitlines()
                lines += ["  - " + l for l in got_a if l not in got_b]
                lines += ["  + " + l for l in got_b if l not in got_a]
    return "\n".join(lines)


def has_room(folder, megabytes):
    try:
        info = os.statvfs(folder)
    except OSError:
        return False
    return os.access(folder, os.W_OK) and info.f_bavail * info.f_frsize >= megabytes << 20


def check_reproducible(args, work, files, first):
    """Releases twice; `first` gets the first tree, its release folder and
    the epoch as soon as they are made, for the signed check."""
    # The second tree on another file system where there is one with room.
    base = "/dev/shm" if has_room("/dev/shm", 256) else work
    holder = tempfile.mkdtemp(prefix="ixd-release-second-", dir=base)
    try:
        tree_b = os.path.join(holder, "another", "path", "to", "ixd")
        out_b = os.path.join(holder, "release-out")
        home = os.path.join(holder, "home")
        os.makedirs(home)
        copy_source(args.source, files, tree_b)
        epoch = int(run([sys.executable, os.path.join(tree_b, "packaging", "reproducible.py"),
                         "epoch", tree_b]).strip())

        tree_a = os.path.join(work, "a", "ixd")
        out_a = os.path.join(work, "a", "out")
        copy_source(args.source, files, tree_a, epoch)
        env_a = dict(os.environ, TZ=ZONE_UTC)
        seconds_a = release(tree_a, out_a, env_a, 0o022)
        first.update(tree=tree_a, out=out_a, epoch=epoch)
        env_b = dict(os.environ, TZ=ZONE_EAST, HOME=home, LC_ALL="C.UTF-8")
        prefix = ["faketime", "-f", "+3d"]
        user = "the same user"
        try:
            nobody = pwd.getpwnam("nobody") if os.getuid() == 0 else None
        except KeyError:
            nobody = None
        if nobody:
            for folder, folders, names in os.walk(holder):
                for name in [folder] + [os.path.join(folder, n) for n in folders + names]:
                    os.lchown(name, nobody.pw_uid, nobody.pw_gid)
            as_nobody = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                         "--clear-groups"]
            # A folder above the tree may be closed to others (/root, say).
            if subprocess.run(as_nobody + ["test", "-w", tree_b]).returncode == 0:
                prefix = as_nobody + prefix
                user = "nobody"
        seconds_b = release(tree_b, out_b, env_b, 0o002, prefix)
        me = pwd.getpwuid(os.getuid()).pw_name
        print("first release: %s, umask 022, UTC, %s: %.0f s" % (tree_a, me, seconds_a))
        print("second release: %s (%s), no .git, umask 002, UTC+14, clock +3 days, %s: %.0f s"
              % (tree_b, base, user, seconds_b))
        sums_a = read(os.path.join(out_a, "SHA256SUMS")).decode()
        sums_b = read(os.path.join(out_b, "SHA256SUMS")).decode()
        print(sums_a, end="")
        for name in sorted(os.listdir(out_a)):
            print("  %s: %d bytes" % (name, os.path.getsize(os.path.join(out_a, name))))
        if sums_a != sums_b:
            raise Failure("the two SHA256SUMS differ:\n%s\n%s\n%s"
                          % (sums_a, sums_b, explain_difference(out_a, out_b)))
        if sorted(os.listdir(out_a)) != sorted(os.listdir(out_b)):
            raise Failure("the two releases hold different files")
    finally:
        shutil.rmtree(holder, ignore_errors=True)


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
    listing = run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=env)
    fingerprint = re.search(r"(?m)^fpr:+([0-9A-F]{40}):", listing).group(1)
    return cert, key, fingerprint


def check_signed(work, epoch, tree, unsigned_out):
    # GnuPG's home holds the agent's socket, whose path must stay short.
    gnupg = tempfile.mkdtemp(prefix="ixd-gnupg-")
    try:
        check_signed_with(work, epoch, tree, unsigned_out, gnupg)
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=dict(os.environ, GNUPGHOME=gnupg),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(gnupg, ignore_errors=True)


def check_signed_with(work, epoch, tree, unsigned_out, gnupg):
    cert, key, fingerprint = make_keys(os.path.join(work, "keys"), gnupg)
    out = os.path.join(work, "signed", "out")
    env = dict(os.environ, IXD_SIGN_CERT=cert, IXD_SIGN_KEY=key, IXD_GPG_KEY=fingerprint,
               GNUPGHOME=gnupg)
    seconds = release(tree, out, env, 0o022)
    print("signed release: %.0f s" % seconds)

    names = sorted(os.listdir(out))
    sums = read(os.path.join(out, "SHA256SUMS")).decode()
    covered = sorted(line.split("  ", 1)[1] for line in sums.splitlines())
    if covered != sorted(set(names) - {"SHA256SUMS", "SHA256SUMS.asc"}) or len(covered) != 2:
        raise Failure("SHA256SUMS covers %s; the folder holds %s" % (covered, names))
    run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out)
    if not read(os.path.join(out, "SHA256SUMS.asc")).startswith(b"-----BEGIN PGP SIGNATURE-----"):
        raise Failure("SHA256SUMS.asc is not an armoured signature")
    run(["gpg", "--batch", "--verify", "SHA256SUMS.asc", "SHA256SUMS"], cwd=out,
        env=dict(os.environ, GNUPGHOME=gnupg))

    for name in names:
        if name.endswith(".deb") and read(os.path.join(out, name)) != \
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
        exe = os.path.join(work, "signed", os.path.basename(member))
        with open(exe, "wb") as f:
            f.write(signed[member][1])
        report = run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe])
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
    args.source = os.path.abspath(args.source)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)

    missing = [t for t in ("git", "faketime", "osslsigncode", "gpg", "openssl", "setpriv")
               if shutil.which(t) is None]
    if missing:
        print("reproducible: FAILED: %s not found; sh scripts/setup.sh installs them"
              % ", ".join(missing))
        print("signed: FAILED: not run")
        return 1
    files = source_files(args.source)
    failed = 0
    first = {}
    try:
        check_reproducible(args, work, files, first)
        print("reproducible: passed")
    except Failure as failure:
        print("reproducible: FAILED: %s" % failure)
        failed += 1
    if not first:
        print("signed: FAILED: not run, the unsigned release failed")
        return 1
    try:
        check_signed(work, first["epoch"], first["tree"], first["out"])
        print("signed: passed")
    except Failure as failure:
        print("signed: FAILED: %s" % failure)
        failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
