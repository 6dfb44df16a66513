"""Tessary: nearest-pattern indicators for numpy arrays and pandas objects.

At every bar a learner is trained afresh on the most recent examples whose
outcome is known, and writes a forecast (:func:`predict`) or a score in
[-1, 1] (:func:`classify`). Bars without a value are NaN.

::

    import tessary
    forecast = tessary.predict(target, x1, x2, scales=[100, 100], window=250, horizon=1)

:func:`predict_many` and :func:`classify_many` run many symbols on a thread
pool; :mod:`tessary.dask` runs them on a Dask cluster. :class:`Stream` takes
live bars one at a time, with the bits of the whole-series call;
:func:`lookback` tells how many bars pass before the first value.
:func:`evaluate` scores a forecast out of sample beside naive ones, and
:func:`sweep` tries every combination of settings and chooses one on the
older bars, reporting it on the newer ones it never saw.
"""

from ._library import LibraryNotFoundError, load_library
from .core import MISSING, classify, export_name, predict
from .evaluation import evaluate, plot_evaluation
from .many import classify_many, predict_many
from .plan import lookback
from .stream import Stream
from .sweeps import Sweep, sweep

__version__ = "1.0.0"

__all__ = [
    "MISSING",
    "LibraryNotFoundError",
    "Stream",
    "Sweep",
    "classify",
    "classify_many",
    "evaluate",
    "export_name",
    "load_library",
    "lookback",
    "plot_evaluation",
    "predict",
    "predict_many",
    "sweep",
]
