"""Parts of the Markdown documents that a marker line names, such as
`<!-- recipe: sh -->` right before a ```sh block, `<!-- ixd exit codes -->`
right before a table, or `<!-- ixd message: progress -->` right before a
paragraph, and their text as a reader sees it."""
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


def marked_paragraph(path, marker):
    """The text of the paragraph after the line `<!-- MARKER -->`, its lines
    joined by line feeds with the indentation taken off."""
    lines = _lines_after_marker(path, marker)
    paragraph = []
    for line in lines:
        if not line.strip() or line.startswith("```"):
            break
        paragraph.append(line.strip())
    if not paragraph:
        raise SystemExit("%s: %r is not followed by a paragraph" % (path, marker))
    return "\n".join(paragraph)


def code_spans(text):
    """The code spans of Markdown text (`...`, or ``...`` around a backquote),
    as a reader sees them: a line break in one is a blank, and one blank at
    each end is taken off where both ends have one."""
    spans = []
    for match in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", text, re.S):
        span = match.group(2).replace("\n", " ")
        if span.startswith(" ") and span.endswith(" ") and span.strip():
            span = span[1:-1]
        spans.append(span)
    return spans


def console_session(block):
    """The commands of a console example (a line `$ COMMAND`, what it prints
    on the lines below), each (command, the text it prints)."""
    session = []
    for line in block.splitlines():
        if line.startswith("$ "):
            session.append([line[2:], ""])
        elif session:
            session[-1][1] += line + "\n"
        else:
            raise SystemExit("a console example must begin with a line `$ COMMAND`: %r" % line)
    return [tuple(entry) for entry in session]
