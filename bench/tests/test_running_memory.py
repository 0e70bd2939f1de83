import unittest

from runner.benchmarks.running_memory import largest_per_process


class ProcessesOfARunTest(unittest.TestCase):
    def test_the_largest_of_each_process_over_the_runs(self):
        self.assertEqual(largest_per_process([[10, 30], [12, 25], [11, 28]]), [12, 30])
        self.assertEqual(largest_per_process([[7]]), [7])

    def test_runs_with_different_numbers_of_processes_give_no_figure(self):
        self.assertIsNone(largest_per_process([[10, 30], [12]]))


if __name__ == "__main__":
    unittest.main()
