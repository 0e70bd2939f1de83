"""The machine and the code the figures come from, each in one line."""
import os
import platform

from .config import KiB, RESULTS, ROOT
from .shell import run_checked


def describe(wine_version):
    with open("/proc/cpuinfo") as info:
        cpu = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), "unknown")
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) * KiB
    return f"{os.cpu_count()} cores ({cpu}), {memory / (1 << 30):.1f} GiB RAM, Linux {platform.release()}, " \
           f"{wine_version}"


def source_commit():
    """The commit of the working tree, and a word if it differs from it
    other than in the results file the run writes."""
    commit = run_checked(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).stdout.strip()
    changed = run_checked(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                           f":!{RESULTS.relative_to(ROOT)}"]).stdout.strip()
    return f"{commit} with changes not committed" if changed else commit
