import unittest

from runner.benchmarks.candidates import choose


class ChooseTest(unittest.TestCase):
    def test_choice_among_frame_sizes_and_unpack_times(self):
        # (sizes, unpack medians, eligible, fastest, choice); tolerances: 10 % in size, 5 % in time.
        cases = [
            ("the fastest of the small frames",
             {"a": 100, "b": 105, "c": 109}, {"a": 1.0, "b": 0.9, "c": 0.8}, ["a", "b", "c"], "c", "c"),
            ("a fast but large frame is out",
             {"a": 100, "b": 111}, {"a": 1.0, "b": 0.5}, ["a"], "a", "a"),
            ("a near tie goes to the smaller frame",
             {"a": 100, "b": 108}, {"a": 1.04, "b": 1.0}, ["a", "b"], "b", "a"),
            ("just beyond the tie, speed wins",
             {"a": 100, "b": 108}, {"a": 1.06, "b": 1.0}, ["a", "b"], "b", "b"),
            ("exactly 10 % larger is still in",
             {"a": 100, "b": 110}, {"a": 2.0, "b": 1.0}, ["a", "b"], "b", "b"),
        ]
        for name, sizes, times, eligible, fastest, choice in cases:
            with self.subTest(name):
                chosen = choose(sizes, times)
                self.assertEqual(chosen.eligible, eligible)
                self.assertEqual(chosen.fastest, fastest)
                self.assertEqual(chosen.choice, choice)
                self.assertIn(chosen.choice, chosen.close)


if __name__ == "__main__":
    unittest.main()
