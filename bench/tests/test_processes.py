import tempfile
import unittest
from pathlib import Path

from runner.processes import wine_processes
from runner.wine import windows_path

EXE = Path("/work/out/bench/work/exe/large-default.exe")


def stat_line(pid, name, started):
    # /proc/PID/stat: pid (comm) state ppid ... with starttime the 22nd field.
    return f"{pid} ({name}) S 1 " + " ".join(["0"] * 17) + f" {started} 0 0\n"


class WineProcessesTest(unittest.TestCase):
    def setUp(self):
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.proc = Path(temp.name)
        (self.proc / "self").mkdir()  # not a process folder

    def add(self, pid, command, started, rss_kib, name="preloader"):
        folder = self.proc / str(pid)
        folder.mkdir()
        (folder / "cmdline").write_bytes(b"\0".join(part.encode() for part in command) + b"\0")
        (folder / "stat").write_text(stat_line(pid, name, started))
        (folder / "status").write_text(f"Name:\t{name}\nVmPeak:\t 99999 kB\nVmRSS:\t {rss_kib} kB\n")

    def test_the_executables_processes_oldest_first_under_either_name(self):
        self.add(300, [windows_path(EXE).upper(), "arg"], started=900, rss_kib=2000)  # the child, named by Wine
        self.add(200, [str(EXE)], started=500, rss_kib=1000)  # started from here
        self.add(100, ["C:\\windows\\system32\\svchost.exe", "-k", "x"], started=100, rss_kib=5)
        self.add(400, [str(EXE.with_name("other.exe"))], started=50, rss_kib=5)
        self.add(500, [str(EXE) + ".bak"], started=50, rss_kib=5)
        self.add(600, [], started=50, rss_kib=5)  # a kernel thread has no command line
        found = wine_processes(EXE, self.proc)
        self.assertEqual([(p.pid, p.started, p.rss) for p in found], [(200, 500, 1000 * 1024), (300, 900, 2000 * 1024)])

    def test_a_name_with_blanks_and_brackets_does_not_shift_the_fields(self):
        self.add(700, [str(EXE)], started=1234, rss_kib=10, name="a b) c")
        self.assertEqual(wine_processes(EXE, self.proc)[0].started, 1234)

    def test_a_process_that_ends_while_read_is_left_out(self):
        self.add(800, [str(EXE)], started=1, rss_kib=1)
        (self.proc / "800/status").unlink()
        self.assertEqual(wine_processes(EXE, self.proc), [])


if __name__ == "__main__":
    unittest.main()
