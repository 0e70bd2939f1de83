"""Whole starts, from start to end, with a main module that returns at once:
the default mode's cycle against a bare cycle around the same block and
against an installer-style self-extractor of the same files, and the
unpack-once mode's first and second starts against the default mode and the
self-starting floor. One set of runs per application, taken in turns, feeds
three sections."""
import shutil
from dataclasses import dataclass

from ..config import (MAIN_MODULE, SPAWN_FLOOR, TARGET_CYCLE, TARGET_CYCLE_PEER, TARGET_FIRST_START,
                      TARGET_SECOND_START, TARGET_SECOND_START_ONE_PROCESS, TARGET_SECOND_START_PLAIN, TRIVIAL)
from ..data import packed_files
from ..packing import UNPACK_ONCE, executable, remove_executables
from ..processes import held_processes
from ..report import mib, ms, table, verdict
from ..shell import BenchError, say
from ..stats import Timing
from ..turns import compare, median_difference, run_in_turns
from ..wine import Program, cache_folder
from .. import self_extractor
from . import Section

DEFAULT = "default"
BARE = "bare_cycle"
BARE_ONE_THREAD = "bare_cycle_one_thread"
PEER = "self_extractor"
FIRST = "once_first"
UNFLUSHED = "once_first_unflushed"
SECOND = "once_second"
FLOOR = "floor"
FLOOR_PACKED = "floor_packed"
PLAIN = "trivial"
LABELS = {
    DEFAULT: "launcher, default mode",
    BARE: "bare cycle",
    BARE_ONE_THREAD: "bare cycle, removing on one thread",
    PEER: "self-extractor",
    FIRST: "unpack-once mode, first start",
    UNFLUSHED: "first start without flushing",
    SECOND: "unpack-once mode, second start",
    FLOOR: "floor: starts itself once and waits",
    FLOOR_PACKED: "floor, packed image",
    PLAIN: "plain executable: the trivial one",
}

# The starts measured in turns of their own, quick_runs(runs) of them.
QUICK = (SECOND, PLAIN, FLOOR, FLOOR_PACKED)


def quick_runs(runs):
    return 4 * runs


@dataclass
class Cycles:
    """The runs of one application."""
    app: object  # data.App
    results: dict  # {key: [Run of each turn]}
    # Processes of a second start while its application runs; None without the unpack-once mode.
    second_start_processes: int | None


def unpacked_below(folder, app):
    """The one folder below `folder` that holds the application as packed
    (a marker of the mode's own may lie beside the files)."""
    found = [module.parent for module in folder.rglob(MAIN_MODULE.name)]
    if len(found) != 1:
        raise BenchError(f"{len(found)} copies of the main module below {folder}, not one")
    present = {path.relative_to(found[0]).as_posix(): path.stat().st_size
               for path in found[0].rglob("*") if path.is_file()}
    missing = sorted(set(packed_files(app).items()) - set(present.items()))
    if missing:
        raise BenchError(f"the unpack-once folder {found[0]} lacks files as packed, for example {missing[:3]}")
    return found[0]


def measure_app(wine, app, block, runs, once):
    bare = executable(block, "bare_cycle", f"cycle-{app.key}-bare")
    programs = {
        DEFAULT: executable(block, None, f"cycle-{app.key}-default"),
        BARE: bare,
        BARE_ONE_THREAD: Program((bare,), {"ONEFILE_BENCH_CYCLE_ONE_THREAD": "1"}),
        PEER: self_extractor.build(app, f"cycle-{app.key}-self-extractor"),
        FLOOR: SPAWN_FLOOR,
        FLOOR_PACKED: executable(block, "spawn_floor_entry", f"cycle-{app.key}-floor"),
        PLAIN: TRIVIAL,
    }
    caches = {}
    if once:
        exe = executable(block, None, f"cycle-{app.key}-once", [UNPACK_ONCE])
        for key in (FIRST, SECOND):
            caches[key], env = cache_folder(f"{app.key}-{key}")
            programs[key] = Program((exe,), env)
        caches[UNFLUSHED], env = cache_folder(f"{app.key}-{UNFLUSHED}")
        programs[UNFLUSHED] = Program((executable(block, "unflushed", f"cycle-{app.key}-unflushed", [UNPACK_ONCE]),), env)

    def prepare(key):
        if key in (FIRST, UNFLUSHED):  # a real first start: nothing in its {CACHE_DIR}
            shutil.rmtree(caches[key])
            caches[key].mkdir()

    written = {}  # the main module's path and time of writing in the second start's folder

    def unpacked_module():
        module = unpacked_below(caches[SECOND], app) / MAIN_MODULE.name
        return module, module.stat().st_mtime_ns

    def check(key):
        if key == SECOND:
            written["module"] = unpacked_module()
        elif key in caches:
            unpacked_below(caches[key], app)
        elif key in (DEFAULT, BARE, BARE_ONE_THREAD, PEER) and wine.temp_folders():
            raise BenchError(f"{LABELS[key]} left its folder behind")

    # Starts of well under a second take turns of their own, and more of them:
    # on a shared machine seven runs of a 60 ms start leave a median that moves
    # by a tenth from one run of the bench to the next.
    quick = {key: program for key, program in programs.items() if key in QUICK}
    slow = {key: program for key, program in programs.items() if key not in QUICK}
    results = run_in_turns(wine, slow, runs, check, prepare)
    results |= run_in_turns(wine, quick, quick_runs(runs), check, prepare)
    processes = None
    if once:
        processes = len(held_processes(wine, programs[SECOND]))
        # Unpacked by the untimed start; a second start that unpacked again would have written it anew.
        if unpacked_module() != written["module"]:
            raise BenchError(f"the unpack-once mode's second start of {app.label} unpacked again")
    remove_executables(f"cycle-{app.key}-")
    return Cycles(app, results, processes)


def measure(wine, apps, blocks, runs, once):
    """The runs of every application; with `once`, the unpack-once mode's too."""
    if not once:
        say(f"bench: onefile-pack has no {UNPACK_ONCE}: the unpack-once mode is not measured")
    return [measure_app(wine, app, blocks[app.key], runs, once) for app in apps]


def timing_cells(measured, figure):
    timing = Timing.of(figure(run) for run in measured)
    return f"{timing.best:.3f} s ({timing.median:.3f})"


def runs_table(template, cycles, keys, ratios):
    """The table of `keys` of each application, the wall and CPU time of each
    and, beside the first, a column for each (numerator, denominator) of
    `ratios`; with the Comparisons of each application, {(numerator,
    denominator): [Comparison of each application]}."""
    rows = []
    comparisons = {pair: [] for pair in ratios}
    for measured in cycles:
        cells = []
        for pair in ratios:
            comparison = compare(measured.results, *pair, lambda run: run.wall)
            comparisons[pair].append(comparison)
            cells.append(template.fill("ratio", **vars(comparison)))
        for index, key in enumerate(keys):
            runs = measured.results[key]
            rows.append([f"{measured.app.label}: {measured.app.files} files, {mib(measured.app.data_bytes)}"
                         if index == 0 else "", LABELS[key], timing_cells(runs, lambda run: run.wall),
                         timing_cells(runs, lambda run: run.cpu)] + (cells if index == 0 else [""] * len(cells)))
    header = ["application", "program", "wall", "CPU"] + [f"{LABELS[a]} / {LABELS[b]}" for a, b in ratios]
    return table(header, rows), comparisons


def cycle_section(template, cycles, runs):
    ratios = [(DEFAULT, BARE), (DEFAULT, PEER), (BARE, PEER)]
    # The bare cycle's removal on one thread beside it, where it was measured.
    keys = [DEFAULT, BARE] + ([BARE_ONE_THREAD] if BARE_ONE_THREAD in cycles[0].results else []) + [PEER]
    text, comparisons = runs_table(template, cycles, keys, ratios)
    large = comparisons[(DEFAULT, BARE)][0]  # the target holds for the large application; the others are reported
    cpu = [compare(measured.results, DEFAULT, BARE, lambda run: run.cpu) for measured in cycles]
    missed = []
    if large.per_turn > TARGET_CYCLE:
        missed.append(f"default cycle, {cycles[0].app.label}: the launcher at {large.per_turn:.3f} of the "
                      f"bare cycle, not at most {TARGET_CYCLE}")
    peer_verdicts = []
    for measured, comparison in zip(cycles, comparisons[(DEFAULT, PEER)]):
        met = comparison.per_turn <= TARGET_CYCLE_PEER
        peer_verdicts.append(f"{measured.app.label} {comparison.per_turn:.3f}: {verdict(met)}")
        if not met:
            missed.append(f"default cycle, {measured.app.label}: the launcher at {comparison.per_turn:.3f} of the "
                          f"self-extractor, not at most {TARGET_CYCLE_PEER}")
    cpu_text = "; ".join(f"{measured.app.label} {comparison.per_turn:.3f}" for measured, comparison in zip(cycles, cpu))
    section = template.fill("cycle", runs=runs, table=text, app=cycles[0].app.label, target=TARGET_CYCLE,
                            verdict=verdict(large.per_turn <= TARGET_CYCLE), cpu=cpu_text,
                            peer_target=TARGET_CYCLE_PEER, peer_verdicts="; ".join(peer_verdicts),
                            folder=self_extractor.FOLDER)
    return Section(section, missed)


def first_start_section(template, cycles, runs):
    if cycles[0].second_start_processes is None:
        return skipped(template, "first_start")
    text, comparisons = runs_table(template, cycles, [FIRST, UNFLUSHED, DEFAULT], [(FIRST, DEFAULT)])
    flush = "; ".join(f"{measured.app.label} {ms(median_difference(measured.results, FIRST, UNFLUSHED, lambda run: run.wall))}"
                      for measured in cycles)
    missed = [f"first start, {measured.app.label}: the unpack-once mode at {comparison.per_turn:.3f} of the "
              f"default mode, not at most {TARGET_FIRST_START}"
              for measured, comparison in zip(cycles, comparisons[(FIRST, DEFAULT)])
              if comparison.per_turn > TARGET_FIRST_START]
    section = template.fill("first_start", runs=runs, table=text, target=TARGET_FIRST_START, flush=flush,
                            verdict=verdict(not missed))
    return Section(section, missed)


def second_start_target(processes):
    return TARGET_SECOND_START_ONE_PROCESS if processes == 1 else TARGET_SECOND_START


def second_start_section(template, cycles, runs):
    if cycles[0].second_start_processes is None:
        return skipped(template, "second_start")
    text, comparisons = runs_table(template, cycles, [SECOND, FIRST, PLAIN, FLOOR, FLOOR_PACKED],
                                   [(SECOND, PLAIN), (SECOND, FLOOR)])
    missed = []
    targets = []
    for measured, comparison in zip(cycles, comparisons[(SECOND, PLAIN)]):
        met = comparison.per_turn <= TARGET_SECOND_START_PLAIN
        targets.append(f"{measured.app.label}: {comparison.per_turn:.3f} of the plain executable, so at most "
                       f"{TARGET_SECOND_START_PLAIN}: {verdict(met)}")
        if not met:
            missed.append(f"second start, {measured.app.label}: the unpack-once mode at {comparison.per_turn:.3f} "
                          f"of the plain executable, not at most {TARGET_SECOND_START_PLAIN}")
    for measured, comparison in zip(cycles, comparisons[(SECOND, FLOOR)]):
        processes = measured.second_start_processes
        target = second_start_target(processes)
        processes_text = "one process" if processes == 1 else f"{processes} processes"
        targets.append(template.fill("second_start_target", app=measured.app.label, processes=processes_text,
                                     target=target, verdict=verdict(comparison.per_turn <= target)))
        if comparison.per_turn > target:
            missed.append(f"second start, {measured.app.label}: the unpack-once mode at {comparison.per_turn:.3f} "
                          f"of the floor, not at most {target}")
    section = template.fill("second_start", runs=runs, quick_runs=quick_runs(runs), table=text, targets="; ".join(targets),
                            plain=TARGET_SECOND_START_PLAIN,
                            one_process=TARGET_SECOND_START_ONE_PROCESS, two_processes=TARGET_SECOND_START)
    return Section(section, missed)


def skipped(template, piece):
    """The section of `piece` with no figures, for a packer without the mode."""
    heading = template.pieces[piece].split("\n", 1)[0]
    return Section(template.fill("skipped", heading=heading, option=UNPACK_ONCE))
