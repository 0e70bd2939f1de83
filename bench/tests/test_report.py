import string
import unittest

from runner.report import Template, merge, split_sections

OURS = """# Benchmark results

Today, on this machine.

## Unpack throughput

New unpack figures.

## Launch overhead

New launch figures.
"""


class TemplateTest(unittest.TestCase):
    def test_pieces_are_cut_at_their_marks_and_filled(self):
        template = Template("intro, not a piece\n<!-- piece: one -->\n## One\n\n{a:.2f} and {b}\n\n"
                            "<!-- piece: two -->\nplain\n")
        self.assertEqual(template.fill("one", a=1.5, b="x"), "## One\n\n1.50 and x")
        self.assertEqual(template.fill("two"), "plain")

    def test_a_field_without_a_value_is_named(self):
        template = Template("<!-- piece: one -->\n{a} {b}\n")
        with self.assertRaisesRegex(KeyError, "b in the report's piece one"):
            template.fill("one", a=1)

    def test_the_runners_template_parses(self):
        template = Template.load()
        self.assertIn("head", template.pieces)
        for name, text in template.pieces.items():
            with self.subTest(name):
                list(string.Formatter().parse(text))  # raises on a stray brace


class MergeTest(unittest.TestCase):
    def test_others_sections_stay_and_ours_are_replaced_in_place(self):
        existing = ("# Benchmark results\n\nYesterday.\n\n## Unpack throughput\n\nOld unpack figures.\n\n"
                    "## Packing time by the new path\n\nTheir figures.\n\n### A subsection\n\nTheirs too.\n\n"
                    "## Launch overhead\n\nOld launch figures.\n\n## Release archives\n\nTheirs at the end.\n")
        self.assertEqual(merge(existing, OURS),
                         "# Benchmark results\n\nToday, on this machine.\n\n"
                         "## Unpack throughput\n\nNew unpack figures.\n\n"
                         "## Packing time by the new path\n\nTheir figures.\n\n### A subsection\n\nTheirs too.\n\n"
                         "## Launch overhead\n\nNew launch figures.\n\n"
                         "## Release archives\n\nTheirs at the end.\n")

    def test_a_new_section_of_ours_follows_the_last_of_ours(self):
        existing = "# Old\n\n## Unpack throughput\n\nOld.\n\n## Theirs\n\nKept.\n"
        self.assertEqual(merge(existing, OURS),
                         "# Benchmark results\n\nToday, on this machine.\n\n## Unpack throughput\n\nNew unpack figures."
                         "\n\n## Launch overhead\n\nNew launch figures.\n\n## Theirs\n\nKept.\n")

    def test_into_an_empty_or_foreign_file(self):
        self.assertEqual(merge("", OURS), OURS)
        self.assertEqual(merge("## Theirs\n\nKept.\n", OURS),
                         OURS.replace("\n\n## Unpack", "\n\n## Theirs\n\nKept.\n\n## Unpack"))

    def test_merging_twice_changes_nothing_more(self):
        once = merge("# H\n\n## Theirs\n\nKept.\n\n## Launch overhead\n\nOld.\n", OURS)
        self.assertEqual(merge(once, OURS), once)

    def test_sections_split_at_second_level_headings_only(self):
        head, sections = split_sections("# Title\n\nIntro.\n\n## A\n\n### A.1\n\ntext\n\n## B\n")
        self.assertEqual(head, "# Title\n\nIntro.")
        self.assertEqual(sections, [("## A", "## A\n\n### A.1\n\ntext"), ("## B", "## B")])


if __name__ == "__main__":
    unittest.main()
