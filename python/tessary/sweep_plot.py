"""Heatmaps of a sweep's figure over two of its parameters, in and out of sample."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from .sweep_plan import PARTS, text

if TYPE_CHECKING:
    from .sweeps import Sweep


def plot_sweep(sweep: "Sweep", x: str, y: str, *, fig: Any = None) -> Any:
    """Heatmaps of a sweep's ``metric`` over parameters ``x`` and ``y``, in and out of sample.

    The other parameters are held at the chosen setting's values; the
    chosen cell is framed.

    Parameters
    ----------
    x, y : str
        Two of the sweep's parameters (``values.columns.names``).
    fig : matplotlib.figure.Figure, optional, keyword-only
        Where to draw; a new figure by default.

    Returns
    -------
    matplotlib.figure.Figure
    """
    names = list(sweep.plan.names)
    for p in (x, y):
        if p not in names:
            raise ValueError(f"unknown parameter {p!r}; the parameters are "
                             f"{', '.join(names)}")
    if x == y:
        raise ValueError("plot over two different parameters")
    chosen = sweep.chosen
    frame = sweep.evaluate()
    keep = np.ones(sweep.tried, dtype=bool)
    for p in names:
        if p not in (x, y):  # element by element: a scale may be a tuple
            keep &= np.array([v == chosen[p] for v in frame.index.get_level_values(p)])
    from matplotlib.patches import Rectangle
    if fig is None:
        import matplotlib.pyplot as plt
        fig = plt.figure(figsize=(11, 4.5))
    metric = sweep.plan.metric
    xs = sorted(set(frame.index.get_level_values(x)[keep]))
    ys = sorted(set(frame.index.get_level_values(y)[keep]))
    axes = fig.subplots(1, 2)
    grids = []
    for part in PARTS:
        grid = np.full((len(ys), len(xs)), np.nan)
        for key, value in zip(frame.index[keep], frame[(part, metric)].to_numpy()[keep]):
            at = dict(zip(names, key))
            grid[ys.index(at[y]), xs.index(at[x])] = value
        grids.append(grid)
    finite = np.concatenate([g[np.isfinite(g)] for g in grids])
    lo, hi = (finite.min(), finite.max()) if finite.size else (0, 1)
    for ax, part, grid in zip(axes, PARTS, grids):
        image = ax.imshow(grid, origin="lower", aspect="auto", cmap="viridis", vmin=lo,
                          vmax=hi)
        ax.set_xticks(range(len(xs)), [text(v) for v in xs])
        ax.set_yticks(range(len(ys)), [text(v) for v in ys])
        ax.set_xlabel(x)
        ax.set_ylabel(y)
        for (r, c), value in np.ndenumerate(grid):
            if np.isfinite(value):  # dark text on the light end of the colour map
                ax.text(c, r, f"{value:.3g}", ha="center", va="center", fontsize=8,
                        color="black" if value > (lo + hi) / 2 else "white")
        ax.add_patch(Rectangle(
            (xs.index(chosen[x]) - 0.5, ys.index(chosen[y]) - 0.5), 1, 1, fill=False,
            edgecolor="red", lw=2))
        title = "in sample (ranked on)" if part == PARTS[0] else "out of sample (reported)"
        ax.set_title(f"{metric}, {title}")
        fig.colorbar(image, ax=ax)
    fig.suptitle(f"{sweep.tried} settings tried; the framed one was chosen in sample")
    fig.tight_layout()
    return fig
