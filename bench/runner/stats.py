"""Summaries of a program's runs."""
import statistics
from dataclasses import dataclass


@dataclass(frozen=True)
class Timing:
    median: float
    best: float  # the shortest: the run least disturbed by other work

    @staticmethod
    def of(values):
        values = list(values)
        if not values:
            raise ValueError("no runs to summarise")
        return Timing(statistics.median(values), min(values))


def peak_memory(runs):
    """The largest resident set of any of the runs."""
    return max(run.max_rss for run in runs)
