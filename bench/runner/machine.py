"""The machine the figures come from, in one line."""
import os
import platform

from .config import KiB


def describe(wine_version):
    with open("/proc/cpuinfo") as info:
        cpu = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), "unknown")
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) * KiB
    return f"{os.cpu_count()} cores ({cpu}), {memory / (1 << 30):.1f} GiB RAM, Linux {platform.release()}, " \
           f"{wine_version}"
