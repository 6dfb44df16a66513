"""The settings of a sweep: every combination of the parameters' values, checked."""

from __future__ import annotations

import itertools
import numbers
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .evaluation import METRICS
from .exports import RULES
from .plan import Plan, check_integer

#: The two parts of the bars: ranked on, and reported on.
PARTS = ("in_sample", "out_of_sample")


def _values(value: Any, name: str) -> list:
    """A parameter's values: one value, or a list of them."""
    if isinstance(value, (str, bytes, Mapping)):
        raise TypeError(f"{name} must be a value or a list of values, got {type(value).__name__}")
    listed = list(value) if isinstance(value, (Sequence, np.ndarray, range)) else [value]
    if not listed:
        raise ValueError(f"{name} needs at least one value")
    return listed


def _scale_settings(scales: Any, n_inputs: int) -> list[tuple[Any, tuple]]:
    """(index label, scale per input) of each item: a number gives every input that
    scale, a sequence one scale per input."""
    if isinstance(scales, numbers.Real) and not isinstance(scales, (bool, np.bool_)):
        scales = [scales]
    out = []
    for item in _values(scales, "scales"):
        if isinstance(item, numbers.Real) and not isinstance(item, (bool, np.bool_)):
            out.append((float(item), (float(item),) * n_inputs))
        elif isinstance(item, (Sequence, np.ndarray)) and not isinstance(item, (str, bytes)):
            vector = tuple(item)
            out.append((tuple(float(s) if isinstance(s, numbers.Real) else s for s in vector),
                        vector))
        else:
            raise TypeError("each item of scales must be a number (the scale of every input) "
                            f"or a sequence of one scale per input, got {type(item).__name__}")
    return out


@dataclass(frozen=True)
class SweepPlan:
    """The settings of a sweep, checked: one :class:`Plan` each, and how to choose."""

    names: tuple[str, ...]  # the parameters of the index: window, horizon, scale[, lag]
    keys: tuple[tuple, ...]  # one per setting, in grid order
    plans: tuple[Plan, ...]
    metric: str
    split: float
    walk_forward: int | None

    @classmethod
    def build(cls, rule: str, n_inputs: int, window: Any, horizon: Any, scales: Any, lag: Any,
              metric: str, split: Any, walk_forward: Any) -> "SweepPlan":
        if rule not in RULES:
            raise ValueError(f"rule must be one of {', '.join(RULES)}, got {rule!r}")
        if metric not in METRICS:
            raise ValueError(f"metric must be one of {', '.join(METRICS)}, got {metric!r}")
        if (isinstance(split, (bool, np.bool_)) or not isinstance(split, numbers.Real)
                or not 0 < split < 1):
            raise ValueError(f"split must be a number between 0 and 1, got {split!r}")
        if walk_forward is not None:
            walk_forward = check_integer(walk_forward, "walk_forward", 1)
        windows = [check_integer(w, "window", 1) for w in _values(window, "window")]
        horizons = [check_integer(h, "horizon", 1) for h in _values(horizon, "horizon")]
        lags = _values(lag, "lag") if lag is not None else [None]
        if None in lags and len(lags) > 1:
            raise ValueError("lag takes integers, or None alone (the functions without a lag)")
        lags = [None] if lags == [None] else [check_integer(x, "lag", 0) for x in lags]
        scale_items = _scale_settings(scales, n_inputs)
        if walk_forward is not None and len(set(horizons)) > 1:
            raise ValueError("walk_forward compares settings on the same outcomes: "
                             "give one horizon")
        keys, plans = [], []
        for w, h, (label, vector), g in itertools.product(windows, horizons, scale_items, lags):
            keys.append((w, h, label) + (() if g is None else (g,)))
            plans.append(Plan.build(rule, n_inputs, vector, w, h, g, False))
        if len(set(keys)) < len(keys):
            raise ValueError("a setting is listed twice; give each value of a parameter once")
        names = ("window", "horizon", "scale") + (() if lags == [None] else ("lag",))
        return cls(names, tuple(keys), tuple(plans), metric, float(split), walk_forward)

    @property
    def longest_horizon(self) -> Plan:
        """The plan with the longest horizon: the one to warn about short series with."""
        return max(self.plans, key=lambda p: p.horizon)

    def label(self, k: int) -> str:
        return ", ".join(f"{n}={text(v)}" for n, v in zip(self.names, self.keys[k]))


def text(v: Any) -> str:
    """A parameter's value as a label: the shortest text that reads back as the same
    number, without a trailing ``.0``; a scale vector in parentheses."""
    if isinstance(v, tuple):
        return "(" + ", ".join(text(x) for x in v) + ")"
    if isinstance(v, float):
        shown = repr(v)
        return shown[:-2] if shown.endswith(".0") else shown
    return str(v)
