import unittest

from runner.wine import failed_by_wine, tried_again


class FailedByWineTest(unittest.TestCase):
    def test_a_kill_or_a_start_failure_without_the_programs_word_is_wines(self):
        cases = [
            ("1", "", True),  # a start Wine failed
            ("137", "", True),  # killed by Wine's server at its end
            ("1", "Error, load DLL.\n", False),  # the program's own failure
            ("137", "*** banner of the packed tool ***\n", True),  # killed at its end, after its output
            ("1", "wine client error:0: recvmsg: Connection reset by peer\n", True),  # the server dropped it
            ("1", "Error, load DLL.\nwine client error:0: recvmsg: Connection reset by peer\n", False),
            ("2", "", False),  # the launcher's error exits
            ("139", "", False),  # a crash is no retry
        ]
        for status, output, expected in cases:
            with self.subTest(status=status, output=output):
                self.assertEqual(failed_by_wine(status, output), expected)


class TriedAgainTest(unittest.TestCase):
    def test_wines_failures_and_a_crash_of_its_process_are_tried_again(self):
        cases = [
            ("137", "", True),
            ("139", "elapsed_us=208842\n", True),  # Wine's process died by SIGSEGV as the program ended
            ("2", "Error, couldn't decode attached data.\n", False),
            ("1", "Error, load DLL.\n", False),
        ]
        for status, output, expected in cases:
            with self.subTest(status=status, output=output):
                self.assertEqual(tried_again(status, output), expected)


if __name__ == "__main__":
    unittest.main()
