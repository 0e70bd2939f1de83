import unittest
from types import SimpleNamespace

from runner.stats import Timing, peak_memory


class StatsTest(unittest.TestCase):
    def test_timing_takes_the_median_and_the_shortest_run(self):
        cases = [
            ([0.5], 0.5, 0.5),
            ([3.0, 1.0, 2.0], 2.0, 1.0),  # unsorted
            ([4.0, 1.0, 3.0, 2.0], 2.5, 1.0),  # an even count: the middle two's mean
            ([1.0, 1.0, 9.0], 1.0, 1.0),  # one disturbed run moves neither
        ]
        for values, median, best in cases:
            with self.subTest(values=values):
                timing = Timing.of(iter(values))  # any iterable, read once
                self.assertAlmostEqual(timing.median, median)
                self.assertAlmostEqual(timing.best, best)

    def test_no_runs_is_an_error(self):
        with self.assertRaises(ValueError):
            Timing.of([])

    def test_peak_memory_is_the_largest_of_the_runs(self):
        runs = [SimpleNamespace(max_rss=size) for size in (30, 70, 50)]
        self.assertEqual(peak_memory(runs), 70)


if __name__ == "__main__":
    unittest.main()
