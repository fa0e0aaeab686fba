"""The README's fenced blocks that a marker line names, such as
`<!-- recipe: sh -->` right before a ```sh block."""


def marked_block(readme_path, marker):
    """The text of the fenced block after the line `<!-- MARKER -->`."""
    with open(readme_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    tag = "<!-- %s -->" % marker
    if lines.count(tag) != 1:
        raise SystemExit("%s: expected one line %r, found %d" % (readme_path, tag,
                                                                   lines.count(tag)))
    start = lines.index(tag) + 1
    if not lines[start].startswith("```"):
        raise SystemExit("%s: %r is not followed by a fenced block" % (readme_path, tag))
    end = lines.index("```", start + 1)
    return "\n".join(lines[start + 1:end]) + "\n"
