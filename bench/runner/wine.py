"""Windows programs run under Wine in the benchmark's own prefix, each
measured by bench/measure.c."""
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from .config import (BENCH_DIR, CACHE_VARIABLE, CACHES, MEASURE, MEASURE_SOURCE, PREFIX, ROOT, TRIVIAL,
                     WINE_DIR, WORK)
from .shell import BenchError, run_checked, say

# Where the prefix's SHGetFolderPathW finds the local application-data folder.
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"


@dataclass
class Run:
    wall: float  # seconds from fork to exit of the Wine process
    cpu: float  # seconds of user and system time of the Wine process (not of wineserver)
    inside: float | None  # seconds from the process's creation, as the program reports
    max_rss: int  # bytes


@dataclass(frozen=True)
class Program:
    """A Windows program to run: its path and arguments, and the variables
    it gets beside the prefix's own."""
    args: tuple
    env: dict = field(default_factory=dict, compare=False)

    @staticmethod
    def of(command):
        """`command` as a Program: one already, a path, or a list of the path
        and arguments."""
        if isinstance(command, Program):
            return command
        return Program(tuple(command) if isinstance(command, list) else (command,))

    @property
    def exe(self):
        return Path(self.args[0])


def windows_path(path):
    """The name a Windows program under Wine gives a Linux path (drive Z:)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def cache_folder(name):
    """An empty folder of its own for {CACHE_DIR}, and the variable that
    points a program at it."""
    folder = CACHES / name
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    return folder, {CACHE_VARIABLE: windows_path(folder)}


def build_measure():
    if not MEASURE.exists() or MEASURE.stat().st_mtime < MEASURE_SOURCE.stat().st_mtime:
        MEASURE.parent.mkdir(parents=True, exist_ok=True)
        run_checked(["cc", "-O2", "-o", MEASURE, MEASURE_SOURCE])


def failed_by_wine(status, output):
    """Whether a run that ended with `status` (as bench/measure.c writes it)
    and printed `output` was ended by Wine rather than by the program: Wine
    now and then fails a start with status 1 and no word, and now and then
    its server kills a process at its end (SIGKILL: 137), also after the
    program has printed what it had to. A Windows program cannot end by a
    Unix signal of its own. Now and then the server also drops a process's
    connection as it ends, and Wine's client then says only that ("wine
    client error:...")."""
    from_wine = all(line.startswith("wine client error:") for line in output.splitlines())
    return status == "137" or (from_wine and status == "1")


def tried_again(status, output):
    """Whether a failed run is tried once more: when Wine ended it (see
    failed_by_wine), and when the Wine process died by SIGSEGV (139), which
    Wine's own code now and then meets as a process ends (a Windows program's
    own fault ends it with the exception's code instead). A crash that comes
    again ends the run."""
    return failed_by_wine(status, output) or status == "139"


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
        # {CACHE_DIR} follows a variable, so that every benchmark that needs
        # a first start gets an empty folder of its own; the programs that
        # set none share one.
        run_checked([WINE_DIR / "wine64", "reg", "add", SHELL_FOLDERS, "/v", "Local AppData", "/t", "REG_EXPAND_SZ",
                     "/d", f"%{CACHE_VARIABLE}%", "/f"], env=self.env)
        _, shared = cache_folder("shared")
        self.env |= shared

    cpus = None  # the cores the programs run on, as taskset -c takes them; None: any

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
        """Runs a program (anything Program.of takes). A run that Wine itself
        failed (see failed_by_wine) is tried again once."""
        program = Program.of(command)
        output = WORK / "output.txt"
        figures = WORK / "measure.txt"
        with open(output, "wb") as sink:
            # Bound to `cpus` (a taskset list), the Wine process and the Windows processes it starts.
            bound = ["taskset", "-c", self.cpus] if self.cpus else []
            subprocess.run([*bound, MEASURE, figures, WINE_DIR / "wine64", *program.args], env=self.env | program.env,
                           stdout=sink, stderr=subprocess.STDOUT, cwd=BENCH_DIR, check=True)
        wall, cpu, max_rss, status = figures.read_text().split()
        text = output.read_text(errors="replace")
        if status != "0":
            if tried_again(status, text) and attempts > 1:
                say(f"bench: {program.exe.name} ended with status {status}, in Wine; once more:\n{text}")
                self.clear_temp()
                return self.run(command, attempts - 1)
            raise BenchError(f"{program.exe.name} ended with status {status}:\n{text}")
        return Run(float(wall), float(cpu), parse_elapsed(text), int(max_rss))

    def start(self, command, env, output):
        """Starts a program without waiting for it, its output into the
        file `output`; returns the Popen of the Wine process."""
        program = Program.of(command)
        with open(output, "wb") as sink:
            return subprocess.Popen([WINE_DIR / "wine64", *program.args], env=self.env | program.env | env,
                                    stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=BENCH_DIR)

    def stop(self):
        # Whether a server was still running makes no difference here.
        subprocess.run([WINE_DIR / "wineserver", "-k"], env=self.env)
