"""The library's exports: the one table the loader, the Python API and the command follow.

It mirrors the library's own export list (``src/exports/export_list.h`` in the
source tree); ``tests/test_exports.py`` checks that the two agree.
"""

from __future__ import annotations

from dataclasses import dataclass

__all__ = ["Export", "EXPORTS", "RULES", "find", "input_range"]

#: The output rules, as the Python functions and the command name them.
RULES = ("predict", "classify")


@dataclass(frozen=True)
class Export:
    """One exported function: its rule, whether it takes a lag, and its number of inputs."""

    name: str
    rule: str  # "predict" or "classify"
    lagged: bool
    inputs: int


# The four families: (rule, lagged, fewest inputs, most inputs).
_FAMILIES = (
    ("predict", False, 2, 6),
    ("classify", False, 2, 6),
    ("predict", True, 1, 4),
    ("classify", True, 1, 4),
)


def _name(rule: str, lagged: bool, inputs: int) -> str:
    return ("Lag" if lagged else "") + rule.capitalize() + str(inputs)


#: Every export by name, family by family.
EXPORTS: dict[str, Export] = {
    _name(rule, lagged, m): Export(_name(rule, lagged, m), rule, lagged, m)
    for rule, lagged, lo, hi in _FAMILIES for m in range(lo, hi + 1)
}


def find(rule: str, inputs: int, lagged: bool) -> Export | None:
    """The export of ``rule`` that takes ``inputs`` series with (or without) a lag, if any."""
    return EXPORTS.get(_name(rule, lagged, inputs))


def input_range(rule: str, lagged: bool) -> tuple[int, int]:
    """The fewest and the most inputs the exports of ``rule`` take with (or without) a lag."""
    counts = [e.inputs for e in EXPORTS.values() if e.rule == rule and e.lagged == lagged]
    return min(counts), max(counts)
