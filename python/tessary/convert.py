"""Series given as lists, numpy arrays or pandas objects, as contiguous float64 arrays."""

from __future__ import annotations

import sys
from collections.abc import Sequence
from typing import Any

import numpy as np

from .plan import INT32_MAX

__all__ = ["as_float64", "series_args", "Converted", "pandas", "is_series", "is_frame"]


def pandas():
    """pandas if the caller has imported it, else None (never imports it)."""
    return sys.modules.get("pandas")


def is_series(x: Any) -> bool:
    pd = pandas()
    return pd is not None and isinstance(x, pd.Series)


def is_frame(x: Any) -> bool:
    pd = pandas()
    return pd is not None and isinstance(x, pd.DataFrame)


class Converted:
    """A series already converted once, standing in for the original."""

    def __init__(self, array: np.ndarray, index: Any):
        self.array, self.index = array, index


def as_float64(x: Any, what: str) -> tuple[np.ndarray, Any]:
    """A contiguous 1-D float64 copy or view of ``x``, and its index if a Series."""
    if isinstance(x, Converted):
        return x.array, x.index
    index = None
    if is_frame(x):
        raise TypeError(f"{what} is a DataFrame; pass one column, "
                        "or use predict_many/classify_many")
    if is_series(x):
        index = x.index
        if x.dtype.kind not in "biufO":
            raise TypeError(f"{what} must hold numbers, not {x.dtype}")
        if isinstance(x.dtype, np.dtype):
            x = x.to_numpy()
        else:  # pandas' own dtypes: nullable numbers, categories
            try:
                x = x.to_numpy(dtype=np.float64, na_value=np.nan)
            except (TypeError, ValueError) as exc:
                raise TypeError(f"{what} cannot be converted to float64: {exc}") from None
    arr = np.asarray(x)
    if arr.dtype.kind not in "biufO":
        raise TypeError(f"{what} must hold numbers, not {arr.dtype}")
    if arr.dtype.kind == "O":
        try:
            arr = arr.astype(np.float64)
        except (TypeError, ValueError) as exc:
            raise TypeError(f"{what} cannot be converted to float64: {exc}") from None
    if arr.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, got shape {arr.shape}")
    if len(arr) > INT32_MAX:  # before any copy
        raise ValueError(f"{what} has {len(arr)} bars, "
                         f"more than the {INT32_MAX} one call can take")
    return np.ascontiguousarray(arr, dtype=np.float64), index


def series_args(target: Any, inputs: Sequence[Any]) -> tuple[np.ndarray, list[np.ndarray], Any]:
    """Convert target and inputs; check lengths and pandas indices agree."""
    what = ["target"] + [f"input {k}" for k in range(1, len(inputs) + 1)]
    converted = [as_float64(x, w) for x, w in zip([target, *inputs], what)]
    count = len(converted[0][0])
    for (arr, _), w in zip(converted, what):
        if len(arr) != count:
            raise ValueError(f"{w} has {len(arr)} bars but target has {count}; "
                             "all series must have the same length")
    index, owner = None, None
    for (_, idx), w in zip(converted, what):
        if idx is None:
            continue
        if index is None:
            index, owner = idx, w
        elif not index.equals(idx):
            raise ValueError(f"{w} and {owner} are Series with different indices; align them first")
    return converted[0][0], [a for a, _ in converted[1:]], index


def wrap(result: np.ndarray, index: Any, label: str, target: Any) -> Any:
    """``result`` as a Series named after ``label`` and the target's name, if given an index."""
    if index is None:
        return result
    name = getattr(target, "name", None) if is_series(target) else None
    return pandas().Series(result, index=index,
                           name=label if name is None else f"{label} of {name}")
