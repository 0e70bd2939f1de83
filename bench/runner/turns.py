"""Programs compared side by side take turns, so that runs next to each
other see the same load from other work on the machine; their figures are
then paired within a turn."""
import statistics
from dataclasses import dataclass

from .stats import Timing


def turn_order(keys, turn):
    """The order of the programs in a turn: reversed every other turn, so
    that no program always follows the same one."""
    keys = list(keys)
    return keys if turn % 2 == 0 else keys[::-1]


def run_in_turns(wine, programs, runs, check=None, prepare=None):
    """Runs every program of `programs` ({key: command}) `runs` times in
    turns, after one untimed start each; what a run unpacked is removed
    before the next, outside the timing. `prepare(key)`, when given, is
    called before each start, also outside the timing and before the file
    system is let settle: what it removes must not be paid for by the run;
    `check(key)` looks at what each untimed start left. Returns
    {key: [Run of each turn]}."""
    results = {key: [] for key in programs}

    def start(key):
        if prepare:
            prepare(key)
        wine.clear_temp()
        return wine.run(programs[key])

    for key in programs:
        start(key)
        if check:
            check(key)
    for turn in range(runs):
        for key in turn_order(programs, turn):
            results[key].append(start(key))
    wine.clear_temp()
    return results


def per_turn(results, first, second, combine):
    """combine(run of `first`, run of `second`) for each turn."""
    if len(results[first]) != len(results[second]):
        raise ValueError(f"{first} and {second} ran a different number of turns")
    return [combine(a, b) for a, b in zip(results[first], results[second])]


def median_difference(results, minuend, subtrahend, figure):
    """Median over the turns of one program's figure less another's in the same turn."""
    return statistics.median(per_turn(results, minuend, subtrahend, lambda a, b: figure(a) - figure(b)))


def median_ratio(results, numerator, denominator, figure):
    """Median over the turns of one program's figure over another's in the same turn."""
    return statistics.median(per_turn(results, numerator, denominator, lambda a, b: figure(a) / figure(b)))


@dataclass(frozen=True)
class Comparison:
    """One program's figure over another's, three ways."""
    per_turn: float  # the median over the turns of the ratio within a turn: the steadiest
    best: float  # of the best runs
    medians: float  # of the medians of each program's own runs


def compare(results, numerator, denominator, figure):
    """How `numerator`'s figure compares with `denominator`'s."""
    ours, theirs = (Timing.of(figure(run) for run in results[key]) for key in (numerator, denominator))
    return Comparison(median_ratio(results, numerator, denominator, figure), ours.best / theirs.best,
                      ours.median / theirs.median)
