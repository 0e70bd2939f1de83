"""Frames decoded side by side: the launcher against the launcher of an
earlier build that decodes its one frame on one thread (ONEFILE_BENCH_OLD_BUILD,
a build tree of that commit), with the whole Wine process bound to 2 and to
8 cores. Whole default cycles and unpack-once first starts of both
applications, block size and packing time, and the floor: the bare loop
decoding alone on 1, 2, 4 and 8 cores."""
import os
import shutil
import time
from pathlib import Path

from ..config import MAIN_MODULE, MiB, ROOT
from ..packing import UNPACK_ONCE, Block, executable, list_packed, pack_block, remove_executables
from ..report import mib, ms, table, verdict
from ..shell import BenchError, run_checked, say
from ..stats import Timing, peak_memory
from ..turns import compare, run_in_turns
from ..wine import Program, cache_folder
from . import Section

OLD_BUILD = Path(os.environ.get("ONEFILE_BENCH_OLD_BUILD", ROOT.parent / "frames-old/out/build"))
OLD_PACKER = OLD_BUILD / "host/onefile-pack"
CORES = {"2 cores": "0-1", "8 cores": "0-7"}
FLOOR_CORES = {1: "0", 2: "0-1", 4: "0-3", 8: "0-7"}
# Targets, new over old: (application key, what, cores) -> the most.
TARGETS = {
    ("large", "cycle", "2 cores"): 0.65,
    ("large", "cycle", "8 cores"): 0.35,
    ("large", "first", "2 cores"): 0.70,
    ("large", "first", "8 cores"): 0.40,
    ("small_files", "cycle", "2 cores"): 1.02,
    ("small_files", "cycle", "8 cores"): 1.02,
}
TARGET_BLOCK = 1.01
TARGET_PACKING = 1.0


def available():
    return OLD_PACKER.exists()


def old_block(app):
    """The application's block as the earlier packer writes it: one frame."""
    block = Path(str(app.folder) + "-old.bin")
    start = time.perf_counter()
    run_checked([OLD_PACKER, "--block-only", "--quiet", "--main", MAIN_MODULE, "--dir", app.folder, "-o", block])
    return Block(block, block.stat().st_size, time.perf_counter() - start, list_packed(block))


def old_executable(block, name, options=(), variant=None):
    """An executable of the earlier packer around `block`, with its launcher
    or with its launcher variant `variant` (a bench image of that build)."""
    exe = block.path.parent.parent / "exe" / f"{name}.exe"
    exe.parent.mkdir(parents=True, exist_ok=True)
    image = ["--launcher-image", OLD_BUILD / "images" / f"{variant}.image"] if variant else []
    run_checked([OLD_PACKER, "--from-block", block.path, "-o", exe, *image, *options, "--quiet"])
    return exe


def ratio_cell(comparison, target=None):
    text = f"{comparison.per_turn:.3f} (best {comparison.best:.3f}, medians {comparison.medians:.3f})"
    if target is not None:
        text = f"**{comparison.per_turn:.3f}** (best {comparison.best:.3f}, medians {comparison.medians:.3f}), " \
               f"target {target}: {verdict(comparison.per_turn <= target)}"
    return text


def wall(run):
    return run.wall


def measure_app(wine, app, new_block, runs, breakdown=False):
    """Rows of the cycle table and targets missed, for one application."""
    old = old_block(app)
    programs = {
        "new": executable(new_block, None, f"frames-{app.key}-new"),
        "old": old_executable(old, f"frames-{app.key}-old"),
        "bare": executable(new_block, "bare_cycle", f"frames-{app.key}-bare"),
    }
    if breakdown:
        # The parent role up to the child's creation, for where the cycle's time goes.
        programs["new_parent"] = executable(new_block, "unpack_only", f"frames-{app.key}-new-parent")
        programs["old_parent"] = old_executable(old, f"frames-{app.key}-old-parent", variant="unpack_only")
    caches = {}
    for key, exe in (("new_first", executable(new_block, None, f"frames-{app.key}-new-once", [UNPACK_ONCE])),
                     ("old_first", old_executable(old, f"frames-{app.key}-old-once", [UNPACK_ONCE]))):
        caches[key], env = cache_folder(f"frames-{app.key}-{key}")
        programs[key] = Program((exe,), env)

    def prepare(key):
        if key in caches:  # a real first start: nothing in its {CACHE_DIR}
            shutil.rmtree(caches[key])
            caches[key].mkdir()

    rows, missed, results_by_cores = [], [], {}
    for cores, cpus in CORES.items():
        wine.cpus = cpus
        say(f"frames: {app.label}, {cores}")
        try:
            results = run_in_turns(wine, programs, runs, prepare=prepare)
        finally:
            wine.cpus = None
        results_by_cores[cores] = results
        for what, new, old_key in (("cycle", "new", "old"), ("first", "new_first", "old_first")):
            target = TARGETS.get((app.key, what, cores))
            comparison = compare(results, new, old_key, wall)
            if target is not None and comparison.per_turn > target:
                missed.append(f"{app.label}, {'whole cycle' if what == 'cycle' else 'unpack-once first start'}, "
                              f"{cores}: {comparison.per_turn:.3f} of the earlier launcher, above {target}")
            new_t, old_t = (Timing.of(run.wall for run in results[key]) for key in (new, old_key))
            rows.append([app.label, "whole default cycle" if what == "cycle" else "unpack-once first start", cores,
                         f"{ms(new_t.best)} ({ms(new_t.median)})", f"{ms(old_t.best)} ({ms(old_t.median)})",
                         ratio_cell(comparison, target)])
        bare = compare(results, "new", "bare", wall)
        rows.append([app.label, "launcher over bare cycle (same frames, same threads)", cores, "", "",
                     ratio_cell(bare)])
    remove_executables(f"frames-{app.key}-")
    return rows, missed, old, results_by_cores


def floor_rows(wine, app, new_block, old, runs):
    """The bare loop decoding alone, the new block on 1 to 8 cores and the
    old one (one frame, one decoding thread) on 8."""
    new_exe = executable(new_block, "bare_loop", f"floor-{app.key}-new")
    old_exe = executable(old, "bare_loop", f"floor-{app.key}-old")
    rows, decoding = [], {}
    for count, cpus in FLOOR_CORES.items():
        wine.cpus = cpus
        try:
            results = run_in_turns(wine, {"new": Program((new_exe, "--decode-only")),
                                          "old": Program((old_exe, "--decode-only"))}, runs)
        finally:
            wine.cpus = None
        new_t, old_t = (Timing.of(run.inside for run in results[key]) for key in ("new", "old"))
        rows.append([f"{count}", f"{ms(new_t.best)} ({ms(new_t.median)})", f"{ms(old_t.best)} ({ms(old_t.median)})",
                     f"{content_rate(app, new_t.best)}"])
        decoding[count] = {"new": new_t, "old": old_t}
    remove_executables(f"floor-{app.key}-")
    return rows, decoding


def breakdown_rows(results_by_cores, decoding):
    """Where the large application's whole cycle goes, new and old on each
    core count: decoding alone, the parent's unpacking up to the child's
    creation (inside the process, Wine's start included), and the rest (the
    child, the folder's removal, the processes' ends)."""
    rows = []
    for cores, results in results_by_cores.items():
        count = int(cores.split()[0])
        for key, label in (("new", "new"), ("old", "earlier")):
            cycle = Timing.of(run.wall for run in results[key])
            parent = Timing.of(run.inside for run in results[f"{key}_parent"])
            decode = decoding[count][key]
            rest = sorted(c.wall - p.inside for c, p in zip(results[key], results[f"{key}_parent"]))
            rows.append([cores, label, f"{ms(cycle.best)} ({ms(cycle.median)})",
                         f"{ms(decode.best)} ({ms(decode.median)})", f"{ms(parent.best)} ({ms(parent.median)})",
                         f"{ms(rest[len(rest) // 2])}"])
    return rows


# The frame sizes compared, in KiB: the packer's default among them.
FRAME_SIZES = (8192, 16384, 32768)


def frame_size_rows(wine, app, default_block, old, runs):
    """Each frame size: the block against one frame, and decoding alone on 8
    cores, with what the frames in flight then hold."""
    blocks = {kib: default_block if kib * 1024 == default_block.listing.frame_content else
              pack_block(app.folder, ["--frame-size", str(kib)], f"{app.key}-frames-{kib}") for kib in FRAME_SIZES}
    programs = {kib: Program((executable(block, "bare_loop", f"sizes-{app.key}-{kib}"), "--decode-only"))
                for kib, block in blocks.items()}
    wine.cpus = FLOOR_CORES[8]
    try:
        results = run_in_turns(wine, programs, runs)
    finally:
        wine.cpus = None
    rows = []
    for kib, block in blocks.items():
        decode = Timing.of(run.inside for run in results[kib])
        threads = min(8, block.listing.frame_count)
        rows.append([f"{kib // 1024} MiB", block.listing.frame_count, f"{block.size / old.size:.4f}",
                     f"{ms(decode.best)} ({ms(decode.median)})", mib((threads + 1) * block.listing.frame_content)])
    remove_executables(f"sizes-{app.key}-")
    return rows


def content_rate(app, seconds):
    return f"{app.data_bytes / MiB / seconds:.0f} MiB/s"


def packing_rows(app, new_block, runs):
    """Packing the large application on 2 cores with --threads 2, new and
    old in turns."""
    times = {"new": [], "old": []}
    for turn in range(runs):
        for key in (("new", "old") if turn % 2 == 0 else ("old", "new")):
            packer = OLD_PACKER if key == "old" else new_block_packer()
            out = Path(str(app.folder) + f"-pack-{key}.bin")
            start = time.perf_counter()
            run_checked(["taskset", "-c", "0-1", packer, "--block-only", "--quiet", "--threads", "2", "--main",
                         MAIN_MODULE, "--dir", app.folder, "-o", out])
            times[key].append(time.perf_counter() - start)
            out.unlink()
    ratios = [new / old for new, old in zip(times["new"], times["old"])]
    ratios.sort()
    per_turn = ratios[len(ratios) // 2] if len(ratios) % 2 else sum(ratios[len(ratios) // 2 - 1:len(ratios) // 2 + 1]) / 2
    return times, per_turn


def new_block_packer():
    from ..config import PACKER
    return PACKER


def measure(wine, template, apps, blocks, runs, pack_runs=2):
    if not available():
        raise BenchError(f"no earlier build at {OLD_BUILD} (set ONEFILE_BENCH_OLD_BUILD)")
    rows, missed, peaks = [], [], []
    large = apps[0]
    olds, large_results = {}, None
    for app in apps:
        app_rows, app_missed, old, results = measure_app(wine, app, blocks[app.key], runs, breakdown=app is large)
        rows += app_rows
        missed += app_missed
        olds[app.key] = old
        if app is large:
            large_results = results
            for cores, result in results.items():
                peaks.append([cores, mib(peak_memory(result["new"])), mib(peak_memory(result["old"]))])
    new_block, old = blocks[large.key], olds[large.key]
    size_ratio = new_block.size / old.size
    if size_ratio > TARGET_BLOCK:
        missed.append(f"block size, {large.label}: {size_ratio:.4f} of one frame, above {TARGET_BLOCK}")
    floors, decoding = floor_rows(wine, large, new_block, old, runs)
    sizes = frame_size_rows(wine, large, new_block, old, runs)
    times, pack_ratio = packing_rows(large, new_block, pack_runs)
    if pack_ratio > TARGET_PACKING:
        missed.append(f"packing time, {large.label}, 2 cores: {pack_ratio:.3f} of the earlier packer, above {TARGET_PACKING}")
    text = template.fill(
        "frames", runs=runs, frames=new_block.listing.frame_count, frame_mib=new_block.listing.frame_content // MiB,
        table=table(["application", "what", "cores", "new: best (median)", "earlier: best (median)",
                     "new over earlier, median of the turns' ratios"], rows),
        new_size=mib(new_block.size), old_size=mib(old.size), size_ratio=f"{size_ratio:.4f}",
        size_verdict=verdict(size_ratio <= TARGET_BLOCK),
        pack_new=", ".join(f"{t:.1f} s" for t in times["new"]), pack_old=", ".join(f"{t:.1f} s" for t in times["old"]),
        pack_ratio=f"{pack_ratio:.3f}", pack_verdict=verdict(pack_ratio <= TARGET_PACKING),
        peaks=table(["cores", "new, largest of the cycles", "earlier"], peaks),
        floor=table(["cores", "new block, decoding alone: best (median)", "earlier block (one frame)",
                     "new, archive bytes per second (best)"], floors),
        sizes=table(["frame content", "frames", "block over one frame", "decoding alone, 8 cores: best (median)",
                     "frames in flight on 8 cores"], sizes),
        breakdown=table(["cores", "launcher", "whole cycle: best (median)", "decoding alone: best (median)",
                         "parent up to the child, inside the process: best (median)",
                         "the rest, median of the turns' differences"], breakdown_rows(large_results, decoding)))
    return Section(text, missed)
