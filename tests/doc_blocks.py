"""Parts of the Markdown documents that a marker line names, such as
`<!-- recipe: sh -->` right before a ```sh block, or `<!-- ixd exit codes -->`
right before a table, and their text as a reader sees it."""
import re


def plain(text):
    """Text without Markdown's code marks, its blanks run together."""
    return " ".join(text.replace("`", "").split())


def numbered_entries(lines):
    """The entries of a list in plain text, such as the exit statuses of a
    rendered man page, each [number, text]. An entry starts on a line with
    its number, blanks and its text, and goes on on the lines right below
    that are indented at least as far as that text. Blank lines may stand
    between entries; any other line after an entry ends the list."""
    entries = []
    column = 0
    previous = ""
    for line in lines:
        entry = re.match(r"( *\d+ +)(\S.*)", line)
        if entries and previous.strip() and line.strip() and line.startswith(" " * column):
            entries[-1][1] += " " + line.strip()
        elif entry:
            entries.append([entry.group(1).strip(), entry.group(2)])
            column = len(entry.group(1))
        elif entries and line.strip():
            break
        previous = line
    return entries


def _lines_after_marker(path, marker):
    """The lines of the document after its one line `<!-- MARKER -->`."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    tag = "<!-- %s -->" % marker
    if lines.count(tag) != 1:
        raise SystemExit("%s: expected one line %r, found %d" % (path, tag, lines.count(tag)))
    return lines[lines.index(tag) + 1:]


def marked_block(path, marker):
    """The text of the fenced block after the line `<!-- MARKER -->`."""
    lines = _lines_after_marker(path, marker)
    if not lines or not lines[0].startswith("```"):
        raise SystemExit("%s: %r is not followed by a fenced block" % (path, marker))
    end = lines.index("```", 1)
    return "\n".join(lines[1:end]) + "\n"


def marked_table(path, marker):
    """The rows of the table after the line `<!-- MARKER -->`, each a list of its
    cells with the blanks around them taken off; the header and the rule below it
    are left out."""
    lines = _lines_after_marker(path, marker)
    rows = []
    for line in lines:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    if len(rows) < 3 or set(rows[1][0]) - set("-: "):
        raise SystemExit("%s: %r is not followed by a table" % (path, marker))
    return rows[2:]
