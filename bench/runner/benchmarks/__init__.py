"""One module a benchmark. Each measures and returns a Section: its part of
the report, and the targets it did not meet."""
from dataclasses import dataclass, field


@dataclass
class Section:
    text: str  # markdown, beginning with its "## " heading
    missed: list[str] = field(default_factory=list)  # targets not met, in words
