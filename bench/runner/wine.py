"""Windows programs run under Wine in the benchmark's own prefix, each
measured by bench/measure.c."""
import os
import shutil
import subprocess
from dataclasses import dataclass

from .config import BENCH_DIR, MEASURE, MEASURE_SOURCE, PREFIX, ROOT, TRIVIAL, WINE_DIR, WORK
from .shell import BenchError, run_checked, say


@dataclass
class Run:
    wall: float  # seconds from fork to exit of the Wine process
    cpu: float  # seconds of user and system time of the Wine process (not of wineserver)
    inside: float | None  # seconds from the process's creation, as the program reports
    max_rss: int  # bytes


def build_measure():
    if not MEASURE.exists() or MEASURE.stat().st_mtime < MEASURE_SOURCE.stat().st_mtime:
        MEASURE.parent.mkdir(parents=True, exist_ok=True)
        run_checked(["cc", "-O2", "-o", MEASURE, MEASURE_SOURCE])


def parse_elapsed(output):
    """The seconds a program reports in its line elapsed_us=N, or None."""
    for line in output.splitlines():
        if line.startswith("elapsed_us="):
            return int(line.split("=")[1]) / 1e6
    return None


class Wine:
    """Runs Windows programs straight through the loader rather than through
    tools/wine-run's script each time."""

    def __init__(self):
        self.env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", PATH=f"{WINE_DIR}:{os.environ['PATH']}")
        build_measure()
        # Creates the prefix on first use and starts a wineserver that stays.
        run_checked([ROOT / "tools/wine-run", TRIVIAL], env=self.env)

    def version(self):
        return run_checked([WINE_DIR / "wine64", "--version"], env=self.env).stdout.strip()

    @staticmethod
    def temp_folders():
        """The folders the launcher unpacked into and has not removed."""
        return list((PREFIX / "drive_c/users").glob("*/Temp/onefile_*"))

    def clear_temp(self):
        """Removes what the last run unpacked, and lets the file system settle
        so that the next run does not pay for it."""
        for folder in self.temp_folders():
            shutil.rmtree(folder)
        os.sync()

    def run(self, command, attempts=2):
        """Runs a program, given as its path or as a list of the path and
        arguments. Wine itself now and then fails a start with status 1 and
        no word; such a run is tried again once."""
        exe, *args = command if isinstance(command, list) else [command]
        output = WORK / "output.txt"
        figures = WORK / "measure.txt"
        with open(output, "wb") as sink:
            subprocess.run([MEASURE, figures, WINE_DIR / "wine64", exe, *args], env=self.env, stdout=sink,
                           stderr=subprocess.STDOUT, cwd=BENCH_DIR, check=True)
        wall, cpu, max_rss, status = figures.read_text().split()
        text = output.read_text(errors="replace")
        if status != "0":
            if status == "1" and not text and attempts > 1:
                say(f"bench: {exe.name} ended with status 1 and no output; once more")
                self.clear_temp()
                return self.run(command, attempts - 1)
            raise BenchError(f"{exe.name} ended with status {status}:\n{text}")
        return Run(float(wall), float(cpu), parse_elapsed(text), int(max_rss))

    def stop(self):
        # Whether a server was still running makes no difference here.
        subprocess.run([WINE_DIR / "wineserver", "-k"], env=self.env)
