"""Unpack throughput: the launcher's parent role up to the child's creation
against a bare decode-and-write loop around the same block, and variants of
the loop that tell where the launcher's time goes."""
from ..config import MAIN_MODULE, OWNER_MARKER, MiB, TARGET_UNPACK_RATIO, WORK
from ..data import file_sizes, packed_files
from ..packing import executable, remove_executables
from ..report import mib, more_or_less, plural, table, verdict
from ..shell import BenchError
from ..stats import Timing, peak_memory
from ..turns import compare, median_difference, run_in_turns
from . import Section

LAUNCHER = "launcher"
LOOP = "bare_loop"
DECODE_ONLY = "decode_only"
# The bare loop's variants: {key: (label, the loop's options)}.
LOOP_VARIANTS = {
    LOOP: ("bare loop", []),
    "loop_chunk_copy": ("loop + chunk copy", ["--copy-chunks"]),
    "loop_launcher_folders": ("loop + launcher's folders", ["--launcher-folders"]),
    DECODE_ONLY: ("decode only", ["--decode-only"]),
}
LABELS = {LAUNCHER: "launcher"} | {key: label for key, (label, _) in LOOP_VARIANTS.items()}


def unpacked_check(wine, app):
    """A check of what a program unpacked against the application: every
    name and size, and the bytes of some of the files."""
    expected = packed_files(app)
    sample = sorted(expected)[::max(1, len(expected) // 20)]

    def check(key):
        if key == DECODE_ONLY:
            return  # it writes nothing
        folders = wine.temp_folders()
        if len(folders) != 1:
            raise BenchError(f"{LABELS[key]} left {len(folders)} folders in the temp directory")
        unpacked = file_sizes(folders[0])
        unpacked.pop(OWNER_MARKER, None)
        if unpacked != expected:
            wrong = sorted(set(unpacked.items()) ^ set(expected.items()))[:3]
            raise BenchError(f"{LABELS[key]} unpacked other files than packed, for example {wrong}")
        for name in sample:
            source = MAIN_MODULE if name == MAIN_MODULE.name else app.folder / name
            if (folders[0] / name).read_bytes() != source.read_bytes():
                raise BenchError(f"{LABELS[key]} unpacked {name} with other bytes than packed")
    return check


def measure(wine, template, apps, blocks, runs):
    """The section, and {app key: the launcher's peak memory}."""
    rows = []
    peaks = {}
    shares = []
    missed = []
    for app in apps:
        loop = executable(blocks[app.key], "bare_loop", f"{app.key}-loop")
        programs = {LAUNCHER: executable(blocks[app.key], "unpack_only", f"{app.key}-launcher")}
        programs |= {key: [loop, *options] for key, (_, options) in LOOP_VARIANTS.items()}
        results = run_in_turns(wine, programs, runs, unpacked_check(wine, app))
        remove_executables(f"{app.key}-")
        peaks[app.key] = peak_memory(results[LAUNCHER])

        inside = {key: Timing.of(r.inside for r in measured) for key, measured in results.items()}
        ratio = compare(results, LOOP, LAUNCHER, lambda run: run.inside)
        if ratio.per_turn < TARGET_UNPACK_RATIO:
            missed.append(f"unpack, {app.label}: the launcher at {ratio.per_turn:.3f} of the loop's throughput, "
                          f"not at least {TARGET_UNPACK_RATIO}")
        ratio_text = template.fill("ratio", **vars(ratio))
        for key, measured in results.items():
            cpu, wall = Timing.of(r.cpu for r in measured), Timing.of(r.wall for r in measured)
            rows.append([f"{app.label}: {app.files} files, {mib(app.data_bytes)}" if key == LAUNCHER else "",
                         LABELS[key], f"{inside[key].best:.3f} s ({inside[key].median:.3f})",
                         f"{app.data_bytes / MiB / inside[key].best:.0f}", f"{cpu.best:.3f} s ({cpu.median:.3f})",
                         f"{wall.best:.3f} s ({wall.median:.3f})", ratio_text if key == LAUNCHER else ""])

        def more(key, figure=lambda run: run.inside):
            return more_or_less(median_difference(results, key, LOOP, figure))

        loop_best, decode = inside[LOOP].best, inside[DECODE_ONLY].best
        shares.append(template.fill(
            "unpack_share", app=app.label, loop=loop_best, decode=decode, files=loop_best - decode,
            launcher_more=more(LAUNCHER), launcher_more_cpu=more(LAUNCHER, lambda run: run.cpu),
            copy_more=more("loop_chunk_copy"), folders_more=more("loop_launcher_folders")))

    header = ["application", "program", "in-process", "MiB/s", "CPU", "wall", "loop / launcher (throughput)"]
    text = template.fill("unpack", runs_text=plural(runs, "time"), table=table(header, rows),
                         target=TARGET_UNPACK_RATIO, verdict=verdict(not missed), shares="; ".join(shares))
    return Section(text, missed), peaks
