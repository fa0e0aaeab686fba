"""Checks that every command the scripts, builds and tests run comes from a
Debian package that scripts/tools.txt lists, the list that scripts/setup.sh
installs from:

- the commands are found in the files themselves: in the shell scripts at
  the command's place in each statement (shfmt's syntax tree), as the
  argument that a function of the script runs, in `sh -c` strings and
  `python3 -` here-documents; in the Python files in the argument lists
  handed to subprocess (or a local `run`), `need_tool` and `shutil.which`;
  in the CMake files after COMMAND, in find_program and as the compilers.
  The Python modules that the Python files import count too, unless the
  standard library or the tree has them;
- each must be named in the list, on its package's row, and a demo
  script's (scripts/demo.sh, scripts/setup.sh and the CMake files of the
  demo's build) on a row of the job `demo`;
- each command named in the list, found or not, is looked up where this
  machine runs it (PATH, then /usr/sbin and /sbin, through symbolic links
  and the alternatives), each module where python3 imports it from, and
  `dpkg -S` must name the row's package for it.

A command that a script builds at run time from a variable is not seen:
name it in the list, where it is checked all the same.

    python3 scripts/check-packages.py TREE <FILES

FILES: the tree's files to read (its shell, Python and CMake files), one a
line, relative to TREE. Prints what it found, one command a line (the files
that running it may find, their packages, where it is run), then each
problem on a line starting "problem: "; exits 1 if there is one.
"""

import ast
import json
import os
import re
import subprocess
import sys

# What the shell runs itself, never a program of a package.
SHELL_BUILTINS = set("""
    . : [ alias bg break builtin cd command continue echo eval exec exit export false fg
    getopts hash jobs kill local printf pwd read readonly return set shift test times trap
    true type ulimit umask unalias unset wait
    caller compgen complete declare dirs disown enable let mapfile popd pushd readarray shopt
    source typeset
    """.split())
# Commands that run the command given in their arguments, and the options of
# theirs that take a value.
RUNNERS = {"exec": set(), "xargs": {"-P", "-n", "-I", "-d", "-E", "-L", "-s", "-a"},
           "env": {"-u", "-C"}, "nice": {"-n"}, "nohup": set(), "setsid": set(),
           "timeout": {"-s", "-k"}}
# Calls in Python that take a command's argument list first.
PYTHON_RUNNERS = {"run", "Popen", "call", "check_call", "check_output", "execv", "execvp"}
# Files of the demo's build: the CMake files that a build without tests reads.
DEMO_SCRIPTS = {"scripts/demo.sh", "scripts/setup.sh"}
NOT_IN_DEMO = re.compile(r"(^|/)(tests|fuzz|bench|docs|packaging)/|Testing\.cmake$|mingw")


class Found:
    """What the files run: for each command or module ("py:NAME") the places
    (FILE:LINE) that run it, and which of them are the demo's."""

    def __init__(self):
        self.places = {}
        self.demo = {}

    def add(self, name, place, demo):
        self.places.setdefault(name, []).append(place)
        if demo:
            self.demo.setdefault(name, place)


# ---- the shell scripts -------------------------------------------------

def literal(word):
    """The text of a shell word without expansions, else None."""
    text = ""
    for part in word.get("Parts", []):
        kind = part.get("Type")
        if kind == "Lit":
            text += part["Value"]
        elif kind == "SglQuoted":
            text += part["Value"]
        elif kind == "DblQuoted":
            inner = literal(part)
            if inner is None:
                return None
            text += inner
        else:
            return None
    return text


def positional(word):
    """N for a word that is "$N" alone, "@" for "$@", else None."""
    parts = word.get("Parts", [])
    if len(parts) == 1 and parts[0].get("Type") == "DblQuoted":
        parts = parts[0].get("Parts", [])
    if len(parts) == 1 and parts[0].get("Type") == "ParamExp" and parts[0].get("Short"):
        name = parts[0]["Param"]["Value"]
        if name.isdigit() or name == "@":
            return name
    return None


def nodes(tree):
    """Every JSON object of a syntax tree, depth first."""
    if isinstance(tree, dict):
        yield tree
        for value in tree.values():
            yield from nodes(value)
    elif isinstance(tree, list):
        for value in tree:
            yield from nodes(value)


def command_words(args):
    """The words that run as commands in one call: the first, and the first
    after each runner (exec, xargs, env, ...) and its options."""
    index = 0
    while index < len(args):
        yield index
        name = literal(args[index])
        if name not in RUNNERS:
            return
        takes_value = RUNNERS[name]
        index += 1
        while index < len(args):
            text = literal(args[index]) or ""
            if text in takes_value:
                index += 2
            elif text.startswith("-") or "=" in text or (name == "timeout" and text[:1].isdigit()):
                index += 1
            else:
                break


def shift_count(call):
    """How far a `shift` or `shift N` call moves the positional parameters."""
    args = call.get("Args", [])
    if not args or literal(args[0]) != "shift":
        return 0
    return int(literal(args[1]) or 0) if len(args) > 1 else 1


def runs_argument(function, runners):
    """The positions of a function's arguments that it runs as commands
    ("all" for every one): "$N" or "$@" where a command goes, after the
    shifts that come before it in the body, or handed on to a function that
    runs that position."""
    runs = set()
    shifted = 0
    loop_over_all = set()
    for node in nodes(function["Body"]):
        kind = node.get("Type")
        if kind == "ForClause" and node.get("Loop", {}).get("Items") is not None:
            items = node["Loop"]["Items"]
            if len(items) == 1 and positional(items[0]) == "@":
                loop_over_all.add(node["Loop"]["Name"]["Value"])
        if kind != "CallExpr":
            continue
        args = node.get("Args", [])
        shifted += shift_count(node)
        for index in command_words(args):
            where = positional(args[index])
            if where == "@":
                runs.add(shifted + 1)
            elif where:
                runs.add(int(where) + shifted)
        name = literal(args[0]) if args else None
        if name == "command" and len(args) > 2 and literal(args[1]) in ("-v", "-V"):
            part = args[2].get("Parts", [{}])[0]
            inner = part.get("Parts", [part])[0] if part.get("Type") == "DblQuoted" else part
            if inner.get("Type") == "ParamExp" and inner["Param"]["Value"] in loop_over_all:
                runs.add("all")
            elif positional(args[2]) and positional(args[2]) != "@":
                runs.add(int(positional(args[2])) + shifted)
        if name in runners:
            for position in runners[name]:
                if position != "all" and position <= len(args) - 1:
                    where = positional(args[position])
                    if where and where != "@":
                        runs.add(int(where) + shifted)
    return runs


def shell_commands(text, file, add, language="bash", first_line=1):
    """Adds the commands of a shell script's text, which starts at line
    first_line of the file."""
    parsed = subprocess.run(["shfmt", "-ln", language, "--tojson"], input=text,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if parsed.returncode != 0:
        add("shfmt:%s:%d: %s" % (file, first_line, parsed.stderr.strip()), file)
        return
    tree = json.loads(parsed.stdout)
    functions = {node["Name"]["Value"]: node for node in nodes(tree)
                 if node.get("Type") == "FuncDecl"}
    runners = {name: set() for name in functions}
    # A function that hands its argument to another one runs it too.
    while True:
        changed = False
        for name, function in functions.items():
            runs = runs_argument(function, runners)
            if runs != runners[name]:
                runners[name] = runs
                changed = True
        if not changed:
            break
    for node in nodes(tree):
        if node.get("Type") != "CallExpr" or not node.get("Args"):
            continue
        args = node["Args"]
        line = "%s:%d" % (file, node["Pos"]["Line"] + first_line - 1)
        words = [literal(word) for word in args]
        for index in command_words(args):
            name = words[index]
            if name is None or name in SHELL_BUILTINS:
                continue
            if name in functions:
                for position in sorted(runners[name], key=str):
                    chosen = range(index + 1, len(words)) if position == "all" else [
                        index + position]
                    for at in chosen:
                        if at < len(words) and words[at] and not words[at].startswith("-"):
                            add(words[at], line)
                continue
            add(name, line)
            rest = words[index + 1:]
            if len(rest) >= 2 and rest[0] == "-c" and rest[1]:
                start = node["Pos"]["Line"] + first_line - 1
                if name in ("sh", "bash"):
                    shell_commands(rest[1], file, add, "posix" if name == "sh" else "bash",
                                   start)
                elif name == "python3":
                    python_commands(rest[1], file, add, start)
        if words[0] == "command" and len(words) > 2 and words[1] in ("-v", "-V") and words[2]:
            add(words[2], line)
        for word in words:
            # -DCMAKE_CXX_COMPILER=clang++ names the compiler a build runs.
            match = re.match(r"-DCMAKE_[A-Z]+_COMPILER=([\w.+-]+)$", word or "")
            if match:
                add(match.group(1), line)
    # A Python program in a here-document, read by python3 from standard input.
    for node in nodes(tree):
        if node.get("Cmd", {}).get("Type") != "CallExpr":
            continue
        words = [literal(word) for word in node["Cmd"].get("Args", [])]
        if words[:2] == ["python3", "-"] or words[:1] == ["python3"] and len(words) == 1:
            for redirect in node.get("Redirs", []):
                if "Hdoc" in redirect and literal(redirect["Hdoc"]) is not None:
                    python_commands(literal(redirect["Hdoc"]), file, add,
                                    redirect["Hdoc"]["Pos"]["Line"] + first_line - 1)


# ---- the Python files ---------------------------------------------------

def python_commands(text, file, add, first_line=1):
    """Adds the commands and the modules of a Python program's text, which
    starts at line first_line of the file."""
    try:
        tree = ast.parse(text)
    except SyntaxError as error:
        add("python:%s:%d: %s" % (file, first_line, error), file)
        return
    # Names bound to a literal argument list: PANDOC = ["pandoc", ...].
    # and to a word: DEBIAN_PYTHON = "/usr/bin/python3".
    lists = {}
    constants = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign):
            for target in node.targets:
                if not isinstance(target, ast.Name):
                    continue
                if isinstance(node.value, (ast.List, ast.Tuple)):
                    lists[target.id] = node.value
                elif isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
                    constants[target.id] = node.value.value

    # Names that loop over a literal list of words: for tool in ("a", "b").
    loops = {}
    for node in ast.walk(tree):
        generators = [node] if isinstance(node, ast.For) else getattr(node, "generators", [])
        for loop in generators:
            if isinstance(loop.target, ast.Name) and isinstance(loop.iter, (ast.Tuple, ast.List)):
                words = [e.value for e in loop.iter.elts
                         if isinstance(e, ast.Constant) and isinstance(e.value, str)]
                loops.setdefault(loop.target.id, []).extend(words)

    def first_word(value):
        while isinstance(value, ast.BinOp) and isinstance(value.op, ast.Add):
            value = value.left
        if isinstance(value, ast.Name):
            value = lists.get(value.id)
        if isinstance(value, (ast.List, ast.Tuple)) and value.elts:
            return value
        return None

    for node in ast.walk(tree):
        line = "%s:%d" % (file, getattr(node, "lineno", 1) + first_line - 1)
        if isinstance(node, ast.Import):
            for alias in node.names:
                add("py:" + alias.name.split(".")[0], line)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            add("py:" + node.module.split(".")[0], line)
        elif isinstance(node, ast.Call) and node.args:
            name = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(
                node.func, "id", None)
            first = node.args[0]
            if name in ("need_tool", "which"):
                if isinstance(first, ast.Constant) and isinstance(first.value, str):
                    add(first.value, line)
                elif isinstance(first, ast.Name):
                    for word in loops.get(first.id, []):
                        add(word, line)
            elif name in PYTHON_RUNNERS:
                words = first_word(first)
                if words is None:
                    continue
                head = words.elts[0]
                if isinstance(head, ast.Name) and head.id in constants:
                    head = ast.Constant(constants[head.id])
                if isinstance(head, ast.Constant) and isinstance(head.value, str):
                    add(head.value, line)
                    rest = [e.value if isinstance(e, ast.Constant) else None
                            for e in words.elts[1:3]]
                    if head.value in ("sh", "bash") and rest[:1] == ["-c"] and \
                            len(rest) > 1 and isinstance(rest[1], str):
                        shell_commands(rest[1], file, add,
                                       "posix" if head.value == "sh" else "bash", node.lineno)


# ---- the CMake files ----------------------------------------------------

CMAKE_TOKEN = re.compile(r'"((?:\\.|[^"\\])*)"|([()])|([^\s()"#]+)|(#[^\n]*)')


def cmake_commands(text, file, add, variables, targets):
    """Adds the commands of a CMake file's text: the word after COMMAND,
    the names find_program looks for, the compilers set, the argument of a
    function that runs its ARGN, and `sh -c` strings."""
    tokens = []
    for match in CMAKE_TOKEN.finditer(text):
        if match.group(4):
            continue
        line = text.count("\n", 0, match.start()) + 1
        if match.group(1) is not None:
            value = re.sub(r"\\(.)", r"\1", match.group(1))
            tokens.append((value, True, line))
        else:
            tokens.append((match.group(2) or match.group(3), False, line))

    def expand(word):
        return re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), word)

    # Calls: NAME ( ARGS ).
    calls = []
    index = 0
    while index < len(tokens):
        if index + 1 < len(tokens) and tokens[index + 1][0] == "(" and not tokens[index][1]:
            depth = 0
            args = []
            end = index + 1
            while end < len(tokens):
                word = tokens[end]
                if word[0] == "(" and not word[1]:
                    depth += 1
                    if depth == 1:
                        end += 1
                        continue
                elif word[0] == ")" and not word[1]:
                    depth -= 1
                    if depth == 0:
                        break
                args.append(word)
                end += 1
            calls.append((tokens[index][0].lower(), args, tokens[index][2]))
            index = end + 1
        else:
            index += 1
    runs_argn = set()
    function = None
    for name, args, line in calls:
        if name in ("add_executable", "add_library") and args:
            targets.add(args[0][0])
        if name == "function":
            function = args[0][0].lower() if args else None
        elif name == "set" and len(args) == 2:
            variables.setdefault(args[0][0], args[1][0])
        elif function and [a[0] for a in args[:2]] == ["COMMAND", "${ARGN}"]:
            runs_argn.add(function)
    for name, args, line in calls:
        words = [a[0] for a in args]
        where = "%s:%d" % (file, line)
        if name == "find_program" and len(words) > 1:
            # The first name is the one looked for; the others stand in
            # where it is missing.
            add(expand(words[2] if words[1] == "NAMES" else words[1]), where)
        elif name == "set" and len(words) == 2 and re.match(r"CMAKE_\w+_COMPILER$", words[0]):
            add(expand(words[1]), where)
        elif name in runs_argn and words:
            add(expand(words[0]), where)
        for at, word in enumerate(words):
            if word == "COMMAND" and at + 1 < len(words) and "$" not in words[at + 1] \
                    and words[at + 1] not in targets:
                add(words[at + 1], where)
            if word == "sh" and words[at + 1:at + 2] == ["-c"] and at + 2 < len(words):
                shell_commands(without_cmake_references(words[at + 2]), file, add, "posix", line)


def without_cmake_references(text):
    """A CMake string's text with each of CMake's own references in it, the
    nested ones too (${A_${B}}, $<TARGET_FILE:x>), made one plain word: CMake
    puts a value there before the shell reads it."""
    while True:
        plain = re.sub(r"\$\{[^${}]*\}|\$<[^$<>]*>", "cmake_value", text)
        if plain == text:
            return text
        text = plain


# ---- the packages -------------------------------------------------------

def read_list(path):
    """The rows of scripts/tools.txt: (package, job, names, line)."""
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if words:
                rows.append((words[0], words[1], words[2:], number))
    return rows


def owners(paths):
    """dpkg -S for each path: its package names (without :arch), or none."""
    found = {path: [] for path in paths}
    if not paths:
        return found
    result = subprocess.run(["dpkg", "-S"] + sorted(paths), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True,
                            env=dict(os.environ, LC_ALL="C"))
    for line in result.stdout.splitlines():
        if line.startswith("diversion ") or ": /" not in line:
            continue
        packages, path = line.split(": /", 1)
        path = "/" + path
        if path in found:
            found[path] += [p.strip().split(":")[0] for p in packages.split(",")]
    return found


def other_form(path):
    """The same file by the other name that merged /usr gives it."""
    for short in ("/bin/", "/sbin/", "/lib/"):
        if path.startswith("/usr" + short):
            return path[4:]
        if path.startswith(short):
            return "/usr" + path
    return None


def packages_of(paths):
    """For each path, the packages that dpkg -S names for the file itself
    or, when none holds it, for what its symbolic links lead to."""
    result = {}
    pending = {path: path for path in paths}
    for _ in range(10):
        if not pending:
            break
        asked = set(pending.values())
        asked |= {other_form(p) for p in asked if other_form(p)}
        known = owners(asked)
        following = {}
        for start, path in pending.items():
            found = known.get(path) or known.get(other_form(path) or "", [])
            if found:
                result[start] = (found, path)
            elif os.path.islink(path):
                following[start] = os.path.join(os.path.dirname(path), os.readlink(path))
            else:
                result[start] = ([], path)
        pending = following
    return result


def commands_on_path(name):
    """Every file that running `name` may find, first the one found first."""
    if name.startswith("/"):
        return [name] if os.path.exists(name) else []
    folders = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin"]
    paths = []
    for folder in folders:
        path = os.path.join(os.path.abspath(folder or "."), name)
        if os.path.isfile(path) and os.access(path, os.X_OK) and path not in paths and \
                os.path.realpath(path) not in map(os.path.realpath, paths):
            paths.append(path)
    return paths


def module_files(modules):
    """For each module ("py:NAME"), the file Debian's python3 imports it from."""
    if not modules:
        return {}
    script = ("import importlib.util, sys\n"
              "for name in sys.argv[1:]:\n"
              "    module = importlib.util.find_spec(name)\n"
              "    path = module and (module.origin if module.origin not in (None, 'built-in', 'frozen')"
              " else next(iter(module.submodule_search_locations or []), None))\n"
              "    print(name, path or '')\n")
    result = subprocess.run(["/usr/bin/python3", "-c", script] + modules,
                            stdout=subprocess.PIPE, text=True)
    files = {}
    for line in result.stdout.splitlines():
        name, _, path = line.partition(" ")
        files["py:" + name] = [path] if path else []
    return files


def main():
    tree = sys.argv[1]
    files = [line.rstrip("\n") for line in sys.stdin if line.strip()]
    found = Found()
    local_modules = {os.path.splitext(os.path.basename(f))[0] for f in files if f.endswith(".py")}
    variables = {}
    targets = set(re.findall(r"add_(?:executable|library)\(\s*([\w-]+)", "\n".join(
        open(os.path.join(tree, f), encoding="utf-8").read() for f in files
        if f.endswith(("CMakeLists.txt", ".cmake")))))
    # Toolchain variables first: the other files use them.
    files.sort(key=lambda f: (not f.startswith("cmake/"), f))
    for name in files:
        with open(os.path.join(tree, name), encoding="utf-8") as f:
            text = f.read()
        demo = name in DEMO_SCRIPTS or (
            (name.endswith(".cmake") or name.endswith("CMakeLists.txt"))
            and not NOT_IN_DEMO.search(name))

        def add(command, place, demo=demo):
            found.add(command, place, demo)

        if name.endswith(".py"):
            python_commands(text, name, add)
        elif name.endswith(".cmake") or name.endswith("CMakeLists.txt"):
            cmake_commands(text, name, add, variables, targets)
        else:
            shell_commands(text, name, add)

    rows = read_list(os.path.join(tree, "scripts", "tools.txt"))
    listed = {}
    for package, job, names, number in rows:
        for name in names:
            listed[name] = (package, job, number)
    problems = []
    for name in sorted(found.places):
        if name.startswith(("shfmt:", "python:")):
            problems.append("cannot read %s" % name)
    modules = {n for n in found.places if n.startswith("py:")}
    for name in sorted(modules):
        module = name[3:]
        if module in sys.stdlib_module_names or module in local_modules or module == "__future__":
            del found.places[name]
            found.demo.pop(name, None)

    # Where each command and module is on this machine: every copy of a
    # command along PATH (then /usr/sbin and /sbin), since a copy installed
    # by hand may stand before the package's; each module where Debian's
    # python3 imports it from.
    names = sorted(n for n in set(found.places) | set(listed)
                   if not n.startswith(("shfmt:", "python:")))
    copies = {name: commands_on_path(name) for name in names if not name.startswith("py:")}
    copies.update(module_files([n[3:] for n in names if n.startswith("py:")]))
    held = packages_of({path for paths in copies.values() for path in paths})

    for name in names:
        places = found.places.get(name, [])
        where = (" (%s)" % ", ".join(places[:3] + ["..."] * (len(places) > 3))) if places else ""
        found_in = {path: held.get(path, ([], path)) for path in copies[name]}
        packages = sorted({p for owners_of, _ in found_in.values() for p in owners_of})
        print("%-32s %-40s %s%s" % (name, " ".join(found_in) or "-",
                                      ",".join(packages) or "-", where))
        if name not in listed:
            hint = " (dpkg -S: %s)" % ", ".join(packages) if packages else ""
            problems.append("%s runs %s, which scripts/tools.txt names on no row%s" % (
                places[0], name, hint))
            continue
        package, job, number = listed[name]
        if not found_in:
            problems.append("%s (scripts/tools.txt:%d, %s) is not installed here" % (
                name, number, package))
        elif package.split(":")[0] not in packages:
            problems.append("%s is %s, which is in %s, not in %s (scripts/tools.txt:%d)" % (
                name, " ".join(found_in), ", ".join(packages) or "no package", package, number))
        if name in found.demo and job != "demo":
            problems.append("%s runs %s, but scripts/tools.txt:%d lists %s for the job %s, "
                            "not demo" % (found.demo[name], name, number, package, job))
    for problem in problems:
        print("problem: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
