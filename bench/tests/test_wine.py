import unittest

from runner.wine import failed_by_wine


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


if __name__ == "__main__":
    unittest.main()
