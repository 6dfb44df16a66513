"""Run the indicators over many symbols on a Dask cluster.

The symbols are split into blocks, one task a block; each worker runs its
block's symbols with the library installed on it, and the results come back in
the shape of the targets, identical bit for bit to :func:`tessary.predict_many`
on one machine.

::

    from distributed import Client, LocalCluster
    from tessary.dask import predict_many

    with LocalCluster(n_workers=2) as cluster, Client(cluster) as client:
        forecasts = predict_many(returns, returns, index_returns, scales=[100, 100],
                                 window=250, horizon=1, client=client)

On a real cluster pass ``address="tcp://scheduler:8786"`` instead of a client;
every worker needs ``tessary`` installed, with its library (or
``TESSARY_LIBRARY`` set in its environment).
"""

from __future__ import annotations

from collections.abc import Hashable, Sequence
from typing import Any

import numpy as np

from .core import Many
from .many import Job, assemble, prepare_many
from .plan import Plan, check_integer

__all__ = ["predict_many", "classify_many"]


def _run_block(plan: Plan, block: list[tuple[Hashable, np.ndarray, list]], shared: dict) -> dict:
    """On a worker: run one block of symbols; ``shared`` holds the inputs common to all."""
    out = {}
    for key, target, inputs in block:
        arrays = [shared[x] if isinstance(x, int) else x for x in inputs]
        out[key] = plan.run(target, arrays)
    return out


def _blocks(jobs: Sequence[Job], size: int) -> list[list[Job]]:
    return [list(jobs[k:k + size]) for k in range(0, len(jobs), size)]


def _many(rule: str, targets: Many, inputs: tuple, scales: Any, window: Any, horizon: Any,
          lag: Any, keep_marker: bool, client: Any, address: str | None,
          symbols_per_task: int | None) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    if symbols_per_task is not None:
        symbols_per_task = check_integer(symbols_per_task, "symbols_per_task", 1)
    jobs, kind, index = prepare_many(targets, inputs, plan, stacklevel=3)

    from distributed import Client, default_client

    own = None
    if client is None:
        if address is not None:
            client = own = Client(address)
        else:
            try:
                client = default_client()
            except ValueError:
                raise ValueError("no Dask client: pass client= or address=, "
                                 "or create a distributed.Client first") from None
    elif address is not None:
        raise ValueError("pass client= or address=, not both")
    try:
        results = _submit(client, plan, jobs, symbols_per_task)
    finally:
        if own is not None:
            own.close()
    return assemble(results, jobs, kind, index, plan, targets)


def _submit(client: Any, plan: Plan, jobs: list[Job], symbols_per_task: int | None) -> dict:
    if not jobs:
        return {}
    # An input shared by every symbol is the same array object in every job:
    # send it to the workers once and refer to it by number in the tasks.
    first = jobs[0].inputs
    shared_ids = {id(a): k for k, a in enumerate(first)
                  if all(j.inputs[k] is a for j in jobs)} if len(jobs) > 1 else {}
    shared = {k: first[k] for k in shared_ids.values()}
    shared_future = client.scatter(shared, broadcast=True) if shared else {}
    if symbols_per_task is None:
        workers = max(len(client.scheduler_info().get("workers", {})), 1)
        symbols_per_task = max(1, -(-len(jobs) // (4 * workers)))  # about 4 tasks a worker
    futures = []
    for block in _blocks(jobs, symbols_per_task):
        payload = [(j.key, j.target, [shared_ids.get(id(a), a) for a in j.inputs])
                   for j in block]
        futures.append(client.submit(_run_block, plan, payload, shared_future, pure=False))
    results: dict = {}
    for part in client.gather(futures):
        results.update(part)
    return results


_DOC = """Run :func:`tessary.{single}` for many symbols on a Dask cluster.

    Parameters
    ----------
    targets, *inputs, scales, window, horizon, lag, keep_marker
        As in :func:`tessary.{single}_many`.
    client : distributed.Client, optional, keyword-only
        The client to submit to; by default the current one.
    address : str, optional, keyword-only
        A scheduler's address (``"tcp://host:8786"``) to connect to for this
        call instead of a client.
    symbols_per_task : int, optional, keyword-only
        Symbols each task runs; by default about four tasks a worker.

    Returns
    -------
    pandas.DataFrame, dict or numpy.ndarray
        As :func:`tessary.{single}_many` returns, with the same bits.

    Notes
    -----
    Everything is checked, and the series converted to float64, before any
    task is sent. Inputs shared by every symbol travel to each worker once.
"""


def predict_many(targets: Many, *inputs: Any, scales: Sequence[float], window: int, horizon: int,
                 lag: int | None = None, keep_marker: bool = False, client: Any = None,
                 address: str | None = None, symbols_per_task: int | None = None) -> Any:
    return _many("predict", targets, inputs, scales, window, horizon, lag, keep_marker,
                 client, address, symbols_per_task)


def classify_many(targets: Many, *inputs: Any, scales: Sequence[float], window: int, horizon: int,
                  lag: int | None = None, keep_marker: bool = False, client: Any = None,
                  address: str | None = None, symbols_per_task: int | None = None) -> Any:
    return _many("classify", targets, inputs, scales, window, horizon, lag, keep_marker,
                 client, address, symbols_per_task)


predict_many.__doc__ = _DOC.replace("{single}", "predict")
classify_many.__doc__ = _DOC.replace("{single}", "classify")
