"""Launch overhead: a small application packed, against a bare executable
that only starts itself once and waits, and the steps in between."""
from ..config import KiB, SPAWN_FLOOR, SPAWN_FLOOR_FORMER, TARGET_LAUNCH_RATIO, TRIVIAL
from ..data import generate_launch_app
from ..packing import executable, pack_block
from ..report import ms, table, verdict
from ..stats import Timing
from ..turns import compare, median_difference, run_in_turns
from . import Section

FLOOR = "floor"
PACKED = "packed"
# {key: label}, in the order of the table.
LABELS = {
    "trivial": "trivial executable",
    "trivial_packed": "trivial, packed image",
    FLOOR: "floor: starts itself once and waits",
    "floor_former": "floor with the launcher's former imports",
    "floor_packed": "floor, packed image",
    "parent": "launcher's parent role up to the child",
    PACKED: "packed application",
}


def measure(wine, template, runs):
    app = generate_launch_app()
    block = pack_block(app.folder, [], "launch")
    programs = {
        "trivial": TRIVIAL,
        "trivial_packed": executable(block, "trivial_entry", "launch-trivial"),
        FLOOR: SPAWN_FLOOR,
        "floor_former": SPAWN_FLOOR_FORMER,
        "floor_packed": executable(block, "spawn_floor_entry", "launch-floor"),
        "parent": executable(block, "unpack_only", "launch-parent"),
        PACKED: executable(block, None, "launch"),
    }
    results = run_in_turns(wine, programs, runs)
    wall = {key: Timing.of(r.wall for r in measured).median for key, measured in results.items()}

    def difference(minuend, subtrahend):
        return median_difference(results, minuend, subtrahend, lambda run: run.wall)

    comparison = compare(results, PACKED, FLOOR, lambda run: run.wall)
    ratio = comparison.medians  # judged as the section always has been, with the others beside it
    met = ratio <= TARGET_LAUNCH_RATIO
    parent = difference("parent", "trivial_packed")
    text = template.fill(
        "launch", size_kib=app.data_bytes / KiB, files=app.files, runs=runs,
        table=table(["program", "wall"], [[LABELS[key], ms(wall[key])] for key in LABELS]),
        ratio=ratio, per_turn=comparison.per_turn, best=comparison.best, target=TARGET_LAUNCH_RATIO,
        verdict=verdict(met),
        total=ms(difference(PACKED, FLOOR)), image=ms(difference("floor_packed", FLOOR)), parent=ms(parent),
        rest=ms(difference(PACKED, "floor_packed") - parent), former=ms(difference("floor_former", FLOOR)))
    missed = [] if met else [f"launch: the packed application at {ratio:.2f} of the floor, "
                             f"not at most {TARGET_LAUNCH_RATIO}"]
    return Section(text, missed)
