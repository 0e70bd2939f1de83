"""Frame size, pack time and unpack time for a few compression levels and
windows, and the choice among them."""
from dataclasses import dataclass

from ..config import MiB, SIZE_TOLERANCE, THREADS, TIME_TOLERANCE, WORK
from ..packing import executable, pack_block, remove_executables
from ..report import mib, table, verdict, window_text
from ..shell import say
from ..stats import Timing, peak_memory
from ..turns import run_in_turns
from . import Section
from .memory import allowance


@dataclass(frozen=True)
class Candidate:
    key: str
    label: str
    options: tuple  # onefile-pack's options


# The first is the packer's default.
CANDIDATES = [
    Candidate("level19_window23", "19, window up to 2^23", ()),
    Candidate("level19_window25", "19, window up to 2^25", ("--max-window-log", "25")),
    Candidate("level19_window27", "19, window up to 2^27", ("--max-window-log", "27")),
    Candidate("level19_long_window27", "19 --long, window up to 2^27", ("--long", "--max-window-log", "27")),
    Candidate("level18", "18", ("--level", "18")),
    Candidate("level17", "17", ("--level", "17")),
    Candidate("level15", "15", ("--level", "15")),
    Candidate("level9", "9", ("--level", "9")),
    Candidate("level3", "3", ("--level", "3")),
]
DEFAULT = CANDIDATES[0]


@dataclass
class Choice:
    eligible: list  # keys of the frames within SIZE_TOLERANCE of the smallest
    fastest: str  # of these, the one with the shortest median unpack
    close: list  # of these, those within TIME_TOLERANCE of the fastest
    choice: str  # of these, the smallest frame


def choose(sizes, unpack_medians):
    """The choice among candidates of frame `sizes` and `unpack_medians`
    ({key: figure}): frames much larger than the smallest are out; of the
    rest, unpack times within the runs' spread of the fastest count as a tie,
    which goes to the smaller frame."""
    smallest = min(sizes.values())
    eligible = [key for key, size in sizes.items() if size <= smallest * (1 + SIZE_TOLERANCE)]
    fastest = min(eligible, key=lambda key: unpack_medians[key])
    close = [key for key in eligible if unpack_medians[key] <= unpack_medians[fastest] * (1 + TIME_TOLERANCE)]
    return Choice(eligible, fastest, close, min(close, key=lambda key: sizes[key]))


def measure(wine, template, app, default_block, runs, trivial):
    blocks = {}
    for candidate in CANDIDATES:
        if candidate is DEFAULT:
            blocks[candidate.key] = default_block
        else:
            say(f"packing {app.label} at {candidate.label}")
            blocks[candidate.key] = pack_block(app.folder, candidate.options, f"{app.key}-{candidate.key}")
    programs = {}
    for key, block in blocks.items():
        programs[key, "launcher"] = executable(block, "unpack_only", f"candidate-{key}-launcher")
        programs[key, "decode_only"] = [executable(block, "bare_loop", f"candidate-{key}-bare"), "--decode-only"]
    results = run_in_turns(wine, programs, runs)
    for key, block in blocks.items():
        if block is not default_block:
            block.path.unlink()
    remove_executables("candidate-")

    unpack = {key: Timing.of(r.inside for r in results[key, "launcher"]) for key in blocks}
    decode = {key: Timing.of(r.inside for r in results[key, "decode_only"]) for key in blocks}
    peaks = {key: peak_memory(results[key, "launcher"]) for key in blocks}
    sizes = {key: block.size for key, block in blocks.items()}
    smallest = min(sizes.values())
    rows = []
    for candidate in CANDIDATES:
        key, block = candidate.key, blocks[candidate.key]
        within = peaks[key] <= allowance(trivial, block)
        rows.append([candidate.label + (" (default)" if candidate is DEFAULT else ""), mib(block.size),
                     f"+{(block.size / smallest - 1) * 100:.1f}%", window_text(block.window),
                     f"{block.pack_seconds:.1f} s", f"{block.content / MiB / block.pack_seconds:.2f}",
                     f"{unpack[key].median:.3f} s ({unpack[key].best:.3f})",
                     f"{decode[key].median:.3f} s ({decode[key].best:.3f})",
                     f"{mib(peaks[key])} ({verdict(within)})"])
    header = ["level", "block", "vs smallest", "window", "pack", "pack MiB/s", "unpack (launcher)",
              "decoding alone", "peak memory"]

    chosen = choose(sizes, {key: timing.median for key, timing in unpack.items()})
    labels = {candidate.key: candidate.label for candidate in CANDIDATES}

    def figures(role, key):
        return {f"{role}_unpack": unpack[key].median, f"{role}_size": mib(sizes[key]),
                f"{role}_pack": blocks[key].pack_seconds, f"{role}_peak": mib(peaks[key])}

    if chosen.choice == DEFAULT.key:
        default_comparison = template.fill("candidates_default_chosen")
    else:
        default_comparison = template.fill("candidates_default_differs", default=DEFAULT.label,
                                           choice=labels[chosen.choice], **figures("default", DEFAULT.key),
                                           **figures("choice", chosen.choice))
    text = template.fill(
        "candidates", app=app.label, files=app.files, data=mib(app.data_bytes), threads=THREADS, runs=runs,
        table=table(header, rows), size_tolerance=SIZE_TOLERANCE, time_tolerance=TIME_TOLERANCE,
        eligible="; ".join(labels[key] for key in chosen.eligible), fastest=labels[chosen.fastest],
        close="; ".join(labels[key] for key in chosen.close), choice=labels[chosen.choice],
        default_comparison=default_comparison)
    return Section(text)
