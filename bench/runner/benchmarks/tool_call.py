"""A real tool's cost per call: the zstd program (about 1 MB, built from the
libzstd source the build has, bench/CMakeLists.txt) called once with -V, as a
plain executable and packed as a main module in both modes."""
from ..config import PACKER, SPAWN_FLOOR, TARGET_TOOL_DEFAULT, TARGET_TOOL_ONCE, TOOL_MAIN_MODULE, TOOL_PLAIN, WORK
from ..packing import UNPACK_ONCE
from ..report import ms, table, verdict
from ..shell import BenchError, run_checked
from ..stats import Timing
from ..turns import compare, median_difference, run_in_turns
from ..wine import Program, cache_folder
from . import Section

ARGUMENT = "-V"
PLAIN = "plain"
DEFAULT = "default"
ONCE = "once"
FLOOR = "floor"
LABELS = {
    PLAIN: "plain executable",
    FLOOR: "floor: a trivial executable that starts itself once and waits",
    DEFAULT: "packed, default mode",
    ONCE: "packed, unpack-once mode (second and later starts)",
}
TARGETS = {DEFAULT: TARGET_TOOL_DEFAULT, ONCE: TARGET_TOOL_ONCE}


def pack_tool(name, options=()):
    exe = WORK / "exe" / f"{name}.exe"
    exe.parent.mkdir(parents=True, exist_ok=True)
    run_checked([PACKER, "--main", TOOL_MAIN_MODULE, "-o", exe, "--quiet", *options])
    return exe


def measure(wine, template, runs, once):
    for needed in (TOOL_PLAIN, TOOL_MAIN_MODULE):
        if not needed.exists():
            raise BenchError(f"{needed} is missing; build first (make build)")
    programs = {PLAIN: Program((TOOL_PLAIN, ARGUMENT)), FLOOR: Program((SPAWN_FLOOR,)),
                DEFAULT: Program((pack_tool("tool-default"), ARGUMENT))}
    if once:
        _, env = cache_folder("tool-once")
        # The untimed start before the turns unpacks; the timed ones reuse its folder.
        programs[ONCE] = Program((pack_tool("tool-once", [UNPACK_ONCE]), ARGUMENT), env)
    results = run_in_turns(wine, programs, runs)
    rows = []
    missed = []
    verdicts = []
    for key, label in LABELS.items():
        if key not in results:
            continue
        wall = Timing.of(run.wall for run in results[key])
        cpu = Timing.of(run.cpu for run in results[key])
        ratio = ""
        if key != PLAIN:
            comparison = compare(results, key, PLAIN, lambda run: run.wall)
            ratio = template.fill("ratio", **vars(comparison))
        if key in TARGETS:
            met = comparison.per_turn <= TARGETS[key]
            verdicts.append(f"{label} at most {TARGETS[key]}: {verdict(met)}")
            if not met:
                missed.append(f"tool call, {label}: {comparison.per_turn:.3f} of the plain executable, "
                              f"not at most {TARGETS[key]}")
        rows.append([label, f"{wall.best * 1000:.0f} ms ({wall.median * 1000:.0f})",
                     f"{cpu.best * 1000:.0f} ms ({cpu.median * 1000:.0f})", ratio])
    if not once:
        verdicts.append(f"the unpack-once mode is not measured: onefile-pack has no {UNPACK_ONCE}")
    text = template.fill("tool", runs=runs, argument=ARGUMENT, size_kib=TOOL_PLAIN.stat().st_size / 1024,
                         module_kib=TOOL_MAIN_MODULE.stat().st_size / 1024,
                         table=table(["program", "wall", "CPU", "over the plain executable"], rows),
                         verdicts="; ".join(verdicts),
                         above_floor=ms(median_difference(results, DEFAULT, FLOOR, lambda run: run.wall)))
    return Section(text, missed)
