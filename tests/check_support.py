"""What the check scripts of the documents and the packages share: their
command line and runner, and the tools they need. The parts of the Markdown
documents that a marker line names are read by doc_blocks, beside this file.

A script puts this folder on its module path, declares its options and hands
them to main():

    ARGS = argparse.Namespace()    # the options, set before any test runs
    ...
    if __name__ == "__main__":
        check_support.main(ARGS, ["--source"], {"--shell": ("sh", "cmd")})

and is then run as

    SCRIPT OPTIONS [UNITTEST OPTIONS] [TEST...]

Without TEST names it runs every test of the script, or those that its
load_tests() picks. It ends with 0 when every test passed (skips count as
passed, and are listed with their reason), else 1.
"""
import argparse
import os
import shutil
import sys
import unittest

# The one list of the tools that the scripts and tests run and the Debian
# packages they come from, which scripts/setup.sh installs.
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "tools.txt")


def package_of(tool):
    """The package that scripts/tools.txt names for the command `tool`, or
    None."""
    with open(TOOLS) as rows:
        for row in rows:
            words = row.split("#", 1)[0].split()
            if tool in words[2:]:
                return words[0]
    return None


def main(options, names, choices=None):
    """Reads the script's options into the namespace `options`, then runs the
    script's tests with unittest's runner, one line a test. Each of `names`
    ("--source") takes a value and must be given; each of `choices`
    ({"--shell": values}) takes one of its values and must be given. The rest
    of the command line is unittest's: test names, -k PATTERN, -f."""
    parser = argparse.ArgumentParser()
    for name in names:
        parser.add_argument(name, required=True)
    for name, values in (choices or {}).items():
        parser.add_argument(name, choices=values, required=True)
    _, rest = parser.parse_known_args(namespace=options)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def need_tool(name):
    """The path of the tool `name`. Where it is missing, SystemExit names the
    package to install: a test that asked fails with it, setUpModule ends the
    run with it. The system folders count for programs such as sshd that a
    user's PATH may lack."""
    package = package_of(name)
    if package is None:
        raise KeyError("need_tool: add %s to its package's row in scripts/tools.txt" % name)
    path = shutil.which(name, path=os.environ["PATH"] + os.pathsep + "/usr/sbin:/sbin")
    if path is None:
        sys.exit("%s not found: install %s (apt-get install %s)" % (name, package, package))
    return path
