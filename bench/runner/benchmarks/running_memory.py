"""Resident memory of the launcher's processes while the application runs
(its main module holds, bench/hold.h), in both modes, against a trivial
executable with the same imports that holds likewise."""
import shutil

from ..config import RUNNING_MEMORY_MARGIN, MiB, TRIVIAL
from ..packing import UNPACK_ONCE, executable, remove_executables
from ..processes import held_processes
from ..report import mib, table, verdict
from ..turns import turn_order
from ..wine import Program, cache_folder
from . import Section

TRIVIAL_KEY = "trivial"
TRIVIAL_PACKED = "trivial_packed"
LABELS = {
    TRIVIAL_KEY: "trivial executable",
    TRIVIAL_PACKED: "trivial, packed image",
    "default": "launcher, default mode",
    "once_first": "unpack-once mode, first start",
    "once_second": "unpack-once mode, second start",
}


def roles(count):
    """The names of a program's processes, oldest first."""
    if count == 1:
        return ["the one process"]
    if count == 2:
        return ["parent", "child"]
    return [f"process {index + 1}" for index in range(count)]


def largest_per_process(readings):
    """Of several runs' readings ([[resident bytes of each process]]), the
    largest of each process; None when the runs differ in their number of
    processes."""
    counts = {len(reading) for reading in readings}
    if len(counts) != 1:
        return None
    return [max(column) for column in zip(*readings)]


def measure(wine, template, app, block, runs, once):
    programs = {TRIVIAL_KEY: TRIVIAL, TRIVIAL_PACKED: executable(block, "trivial_entry", f"held-{app.key}-trivial"),
                "default": executable(block, None, f"held-{app.key}-default")}
    caches = {}
    if once:
        exe = executable(block, None, f"held-{app.key}-once", [UNPACK_ONCE])
        for key in ("once_first", "once_second"):
            caches[key], env = cache_folder(f"{app.key}-held-{key}")
            programs[key] = Program((exe,), env)

    readings = {key: [] for key in programs}
    for turn in range(runs + 1):  # the first turn unpacks the second start's folder and is not counted
        for key in turn_order(programs, turn):
            wine.clear_temp()
            if key == "once_first":
                shutil.rmtree(caches[key])
                caches[key].mkdir()
            found = [process.rss for process in held_processes(wine, programs[key])]
            if turn > 0:
                readings[key].append(found)
    wine.clear_temp()
    remove_executables(f"held-{app.key}-")

    trivial = max(reading[0] for reading in readings[TRIVIAL_KEY])
    allowed = trivial + RUNNING_MEMORY_MARGIN
    rows = []
    missed = []
    for key, measured in readings.items():
        largest = largest_per_process(measured)
        if largest is None:
            counts = sorted({len(reading) for reading in measured})
            rows.append([LABELS[key], f"{' or '.join(map(str, counts))} processes in different runs", "", "", ""])
            missed.append(f"memory while running, {LABELS[key]}: a different number of processes in different runs")
            continue
        for role, resident in zip(roles(len(largest)), largest):
            judged = key not in (TRIVIAL_KEY, TRIVIAL_PACKED)
            within = resident <= allowed
            if judged and not within:
                missed.append(f"memory while running, {LABELS[key]}, {role}: {mib(resident)}, more than "
                              f"{mib(RUNNING_MEMORY_MARGIN)} above the trivial executable's {mib(trivial)}")
            rows.append([LABELS[key], role, mib(resident), mib(resident - trivial), verdict(within) if judged else ""])
    header = ["program", "process", "resident", "above trivial", f"within {RUNNING_MEMORY_MARGIN // MiB} MiB"]
    skipped = "" if once else template.fill("running_memory_no_once", option=UNPACK_ONCE)
    text = template.fill("running_memory", app=app.label, files=app.files, data=mib(app.data_bytes),
                         block=mib(block.size), runs=runs, table=table(header, rows),
                         margin=mib(RUNNING_MEMORY_MARGIN), verdict=verdict(not missed), skipped=skipped)
    return Section(text, missed)
