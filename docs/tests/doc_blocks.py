"""Parts of the Markdown documents that a marker line names, such as
`<!-- recipe: sh -->` right before a ```sh block, or `<!-- ixd exit codes -->`
right before a table."""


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
