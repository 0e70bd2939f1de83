"""A program held while it runs (bench/hold.h), and the resident memory of
its Wine processes meanwhile, read from /proc."""
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from .config import HOLD_VARIABLE, WORK
from .shell import BenchError
from .wine import Program, windows_path

HOLD_TIMEOUT = 60  # seconds for a program to reach its hold, and again to end after it
SETTLE = 0.2  # seconds between the hold and the reading, for the other process to finish what it was at


@dataclass(frozen=True)
class Process:
    pid: int
    started: int  # clock ticks since boot
    rss: int  # resident bytes


def command_line(pid_folder):
    return (pid_folder / "cmdline").read_bytes().split(b"\0")


def read_process(pid_folder):
    """The Process of a /proc folder; None when it has ended meanwhile."""
    try:
        stat = (pid_folder / "stat").read_text()
        status = (pid_folder / "status").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    # The fields after the command's name, which may hold blanks: starttime is the 22nd field.
    started = int(stat.rsplit(")", 1)[1].split()[19])
    rss = next(int(line.split()[1]) * 1024 for line in status.splitlines() if line.startswith("VmRSS:"))
    return Process(int(pid_folder.name), started, rss)


def wine_processes(exe, proc=Path("/proc")):
    """The running Wine processes of the executable `exe`, oldest first. A
    process Wine starts shows its executable under its Windows name, the one
    started from here under the Linux path it was given."""
    names = {str(exe).lower().encode(), str(exe.resolve()).lower().encode(), windows_path(exe).lower().encode()}
    found = []
    for pid_folder in proc.iterdir():
        if not pid_folder.name.isdigit():
            continue
        try:
            first = command_line(pid_folder)[0]
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        if first.lower() in names and (process := read_process(pid_folder)):
            found.append(process)
    return sorted(found, key=lambda process: (process.started, process.pid))


def held_processes(wine, command):
    """Runs a program until it holds, and returns its Wine processes as they
    are then, oldest first: a launcher's parent before its child."""
    program = Program.of(command)
    hold = WORK / "held"
    hold.unlink(missing_ok=True)
    output = WORK / "held-output.txt"
    process = wine.start(program, {HOLD_VARIABLE: windows_path(hold)}, output)
    try:
        deadline = time.monotonic() + HOLD_TIMEOUT
        while not hold.exists():
            if process.poll() is not None:
                raise BenchError(f"{program.exe.name} ended (status {process.returncode}) before it held:\n"
                                 f"{output.read_text(errors='replace')}")
            if time.monotonic() > deadline:
                raise BenchError(f"{program.exe.name} did not hold within {HOLD_TIMEOUT} s")
            time.sleep(0.02)
        time.sleep(SETTLE)
        found = wine_processes(program.exe)
    finally:
        hold.unlink(missing_ok=True)
        try:
            process.wait(HOLD_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
    if process.returncode != 0:
        raise BenchError(f"{program.exe.name} ended with status {process.returncode} after it held:\n"
                         f"{output.read_text(errors='replace')}")
    if not found:
        raise BenchError(f"no Wine process of {program.exe.name} found while it held")
    return found
