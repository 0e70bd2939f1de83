"""The report: pieces of prose from report_template.md filled with figures,
tables, and the sections merged into a results file that may hold sections
written by other benchmark scripts."""
import re
import string
from pathlib import Path

from .config import MiB

TEMPLATE = Path(__file__).with_name("report_template.md")
PIECE_MARK = re.compile(r"^<!-- piece: ([a-z_]+) -->\n", re.MULTILINE)


class Template:
    """Named pieces of text with {fields} to fill (str.format syntax)."""

    def __init__(self, text):
        parts = PIECE_MARK.split(text)
        self.pieces = {name: body.strip("\n") for name, body in zip(parts[1::2], parts[2::2])}

    @staticmethod
    def load():
        return Template(TEMPLATE.read_text())

    def fill(self, piece, **fields):
        """The piece `piece` with its fields filled; a field without a value is an error."""
        text = self.pieces[piece]
        needed = {name for _, name, _, _ in string.Formatter().parse(text) if name}
        missing = needed - fields.keys()
        if missing:
            raise KeyError(f"no value for {', '.join(sorted(missing))} in the report's piece {piece}")
        return text.format(**fields)


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def plural(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def more_or_less(seconds):
    return f"{abs(seconds) * 1000:.0f} ms {'more' if seconds > 0 else 'less'}"


def verdict(met):
    return "met" if met else "NOT met"


def mib(count):
    return f"{count / MiB:.1f} MiB"


def window_text(window):
    log = window.bit_length() - 1
    return f"2^{log}" if window == 1 << log else mib(window)


SECTION_HEADING = re.compile(r"^## .*$", re.MULTILINE)


def split_sections(text):
    """(what stands before the first "## " heading, [(heading, section text)])."""
    starts = [found.start() for found in SECTION_HEADING.finditer(text)]
    head = text[:starts[0]] if starts else text
    sections = []
    for start, end in zip(starts, starts[1:] + [len(text)]):
        section = text[start:end]
        sections.append((section.split("\n", 1)[0].strip(), section.strip("\n")))
    return head.strip("\n"), sections


def merge(existing, written):
    """The results file `existing` with its head and the sections of `written`
    replaced by those of `written`: others' sections stay where they are, and
    new sections of ours go after the last of ours (or at the end)."""
    head, ours = split_sections(written)
    _, theirs = split_sections(existing)
    ours_by_heading = dict(ours)
    merged = [(heading, ours_by_heading.pop(heading, text)) for heading, text in theirs]
    new = [(heading, text) for heading, text in ours if heading in ours_by_heading]
    ours_at = [index for index, (heading, _) in enumerate(merged) if heading in dict(ours)]
    at = ours_at[-1] + 1 if ours_at else len(merged)
    merged[at:at] = new
    return "\n\n".join([head] + [text for _, text in merged]) + "\n"


def write_results(path, written):
    existing = path.read_text() if path.exists() else ""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(merge(existing, written))
