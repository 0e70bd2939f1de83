"""Programs compared side by side take turns, so that runs next to each
other see the same load from other work on the machine; their figures are
then paired within a turn."""
import statistics


def turn_order(keys, turn):
    """The order of the programs in a turn: reversed every other turn, so
    that no program always follows the same one."""
    keys = list(keys)
    return keys if turn % 2 == 0 else keys[::-1]


def run_in_turns(wine, programs, runs, check=None):
    """Runs every program of `programs` ({key: command}) `runs` times in
    turns, after one untimed start each; what a run unpacked is removed
    before the next, outside the timing. `check(key)`, when given, looks at
    what each untimed start unpacked. Returns {key: [Run of each turn]}."""
    results = {key: [] for key in programs}
    for key, command in programs.items():
        wine.clear_temp()
        wine.run(command)
        if check:
            check(key)
    for turn in range(runs):
        for key in turn_order(programs, turn):
            wine.clear_temp()
            results[key].append(wine.run(programs[key]))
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
