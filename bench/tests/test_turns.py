import unittest

from runner.turns import compare, median_difference, median_ratio, per_turn, run_in_turns, turn_order


class FakeWine:
    """Records the runs and the clearing between them; a run's figure is its
    number in the whole sequence."""

    def __init__(self):
        self.events = []
        self.started = 0

    def clear_temp(self):
        self.events.append("clear")

    def run(self, command):
        self.started += 1
        self.events.append(command)
        return (command, self.started)


class RunInTurnsTest(unittest.TestCase):
    def test_turns_alternate_after_one_untimed_start_each(self):
        wine = FakeWine()
        checked = []
        results = run_in_turns(wine, {"a": "A", "b": "B", "c": "C"}, 3, check=checked.append)
        runs = [event for event in wine.events if event != "clear"]
        self.assertEqual(runs, ["A", "B", "C", "A", "B", "C", "C", "B", "A", "A", "B", "C"])
        self.assertEqual(checked, ["a", "b", "c"])
        # Each timed run lands with its own program, in turn order, without the untimed starts.
        self.assertEqual(results, {"a": [("A", 4), ("A", 9), ("A", 10)],
                                   "b": [("B", 5), ("B", 8), ("B", 11)],
                                   "c": [("C", 6), ("C", 7), ("C", 12)]})

    def test_every_run_starts_clear_and_the_last_is_cleared_after(self):
        wine = FakeWine()
        run_in_turns(wine, {"a": "A", "b": "B"}, 2)
        for index, event in enumerate(wine.events):
            if event != "clear":
                self.assertEqual(wine.events[index - 1], "clear")
        self.assertEqual(wine.events[-1], "clear")

    def test_check_sees_each_untimed_start_before_the_next(self):
        wine = FakeWine()
        seen = []
        run_in_turns(wine, {"a": "A", "b": "B"}, 1, check=lambda key: seen.append((key, wine.events[-1])))
        self.assertEqual(seen, [("a", "A"), ("b", "B")])

    def test_prepare_comes_before_the_clearing_that_lets_every_start_settle(self):
        wine = FakeWine()
        run_in_turns(wine, {"a": "A", "b": "B"}, 2, prepare=lambda key: wine.events.append(f"prepare {key}"))
        starts = [index for index, event in enumerate(wine.events) if event in ("A", "B")]
        self.assertEqual(len(starts), 6)  # the untimed starts included
        for index in starts:
            self.assertEqual(wine.events[index - 2:index], [f"prepare {wine.events[index].lower()}", "clear"])

    def test_order_of_a_turn(self):
        for turn, expected in [(0, ["x", "y", "z"]), (1, ["z", "y", "x"]), (2, ["x", "y", "z"]), (7, ["z", "y", "x"])]:
            with self.subTest(turn=turn):
                self.assertEqual(turn_order({"x": 1, "y": 2, "z": 3}, turn), expected)


class PairingTest(unittest.TestCase):
    # A load that slows both programs alike in the last two turns: the medians
    # of each program's own runs are pulled apart, the pairs within a turn are not.
    results = {"loop": [1.0, 1.0, 1.0, 3.0, 3.0], "launcher": [1.25, 1.25, 1.25, 3.75, 3.75]}

    def test_ratio_is_the_median_of_the_ratios_within_each_turn(self):
        self.assertAlmostEqual(median_ratio(self.results, "loop", "launcher", float), 0.8)
        # Pairing the turns the wrong way round would show here.
        skewed = {"a": [1.0, 2.0, 10.0], "b": [2.0, 1.0, 1.0]}
        self.assertAlmostEqual(median_ratio(skewed, "a", "b", float), 2.0)
        self.assertAlmostEqual(median_ratio(skewed, "b", "a", float), 0.5)

    def test_difference_is_the_median_of_the_differences_within_each_turn(self):
        self.assertAlmostEqual(median_difference(self.results, "launcher", "loop", float), 0.25)
        self.assertAlmostEqual(median_difference(self.results, "loop", "launcher", float), -0.25)

    def test_the_figure_is_taken_from_each_run(self):
        results = {"a": [{"t": 2.0}, {"t": 4.0}], "b": [{"t": 1.0}, {"t": 1.0}]}
        self.assertEqual(per_turn(results, "a", "b", lambda x, y: x["t"] / y["t"]), [2.0, 4.0])
        self.assertAlmostEqual(median_ratio(results, "a", "b", lambda run: run["t"]), 3.0)

    def test_a_comparison_gives_the_ratio_three_ways(self):
        # Turn ratios 2, 1.5, 1.25 and 1.5; one program's best and median runs
        # come from other turns than the other's.
        results = {"a": [4.0, 3.0, 5.0, 6.0], "b": [2.0, 2.0, 4.0, 4.0]}
        comparison = compare(results, "a", "b", float)
        self.assertAlmostEqual(comparison.per_turn, 1.5)
        self.assertAlmostEqual(comparison.best, 3.0 / 2.0)
        self.assertAlmostEqual(comparison.medians, 4.5 / 3.0)

    def test_programs_with_different_turn_counts_do_not_pair(self):
        with self.assertRaises(ValueError):
            median_ratio({"a": [1.0, 2.0], "b": [1.0]}, "a", "b", float)


if __name__ == "__main__":
    unittest.main()
