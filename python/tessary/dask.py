"""Run the indicators over many symbols on a Dask cluster.

The symbols are split into blocks, one task a block; each worker runs its
block's symbols with the library installed on it, and the results come back in
the shape of the targets, identical bit for bit to :func:`tessary.predict_many`
on one machine. :func:`sweep` does the same for the calls of a sweep, one task
a block of symbols x settings.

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

from .core import Many
from .many import Job, assemble, prepare_many
from .plan import Plan, check_integer
from .sweeps import finish, prepare

__all__ = ["predict_many", "classify_many", "sweep"]


def _run_block(block: list[tuple[Hashable, Plan, Any, list]], shared: dict) -> dict:
    """On a worker: run one block of calls; ``shared`` holds the series common to all,
    which a call names by number."""
    get = lambda x: shared[x] if isinstance(x, int) else x  # noqa: E731
    return {key: plan.run(get(target), [get(x) for x in inputs])
            for key, plan, target, inputs in block}


def _blocks(calls: Sequence, size: int) -> list[list]:
    return [list(calls[k:k + size]) for k in range(0, len(calls), size)]


def _many(rule: str, targets: Many, inputs: tuple, scales: Any, window: Any, horizon: Any,
          lag: Any, keep_marker: bool, client: Any, address: str | None,
          symbols_per_task: int | None) -> Any:
    plan = Plan.build(rule, len(inputs), scales, window, horizon, lag, keep_marker)
    if symbols_per_task is not None:
        symbols_per_task = check_integer(symbols_per_task, "symbols_per_task", 1)
    jobs, kind, index = prepare_many(targets, inputs, plan, stacklevel=3)
    results = _on_cluster(client, address, [(j.key, plan, j) for j in jobs], symbols_per_task)
    return assemble(results, jobs, kind, index, plan, targets)


def _on_cluster(client: Any, address: str | None, calls: list[tuple[Hashable, Plan, Job]],
                per_task: int | None) -> dict:
    """Each ``(key, plan, job)``'s output by key, run in blocks of ``per_task`` calls."""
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
        return _submit(client, calls, per_task)
    finally:
        if own is not None:
            own.close()


def _submit(client: Any, calls: list[tuple[Hashable, Plan, Job]], per_task: int | None) -> dict:
    if not calls:
        return {}
    # A series every call reads (an input shared by the symbols, or the one
    # symbol of a sweep) is the same array object in every call: send it to
    # the workers once and refer to it by number in the tasks.
    arrays = lambda job: [job.target, *job.inputs]  # noqa: E731
    first = arrays(calls[0][2])
    shared_ids = {id(a): k for k, a in enumerate(first)
                  if all(any(b is a for b in arrays(job)) for _, _, job in calls)
                  } if len(calls) > 1 else {}
    numbers = sorted(shared_ids.values())
    # Under keys of this call's own: a dict's keys would name the data on the
    # cluster, so that data held there under the same numbers (another call's,
    # the client's) was read instead; keys from the contents are shared with
    # earlier calls' copies, which the scheduler may be releasing meanwhile.
    scattered = (client.scatter([first[k] for k in numbers], broadcast=True, hash=False)
                 if numbers else [])
    shared_future = dict(zip(numbers, scattered))
    if per_task is None:
        workers = max(len(client.scheduler_info().get("workers", {})), 1)
        per_task = max(1, -(-len(calls) // (4 * workers)))  # about 4 tasks a worker
    futures = []
    for block in _blocks(calls, per_task):
        payload = [(key, plan, shared_ids.get(id(job.target), job.target),
                    [shared_ids.get(id(a), a) for a in job.inputs]) for key, plan, job in block]
        futures.append(client.submit(_run_block, payload, shared_future, pure=False))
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


def sweep(target: Any, *inputs: Any, rule: str = "predict", window: Any, horizon: Any,
          scales: Any, lag: Any = None, metric: str = "hit", split: float = 2 / 3,
          walk_forward: int | None = None, client: Any = None, address: str | None = None,
          calls_per_task: int | None = None) -> Any:
    """Run :func:`tessary.sweep` on a Dask cluster.

    Parameters
    ----------
    target, *inputs, rule, window, horizon, scales, lag, metric, split, walk_forward
        As in :func:`tessary.sweep`: one series, or many symbols.
    client, address
        As in :func:`predict_many`.
    calls_per_task : int, optional, keyword-only
        Calls (symbol x setting) each task runs; by default about four tasks
        a worker. A block holds consecutive settings of one symbol, then of
        the next.

    Returns
    -------
    Sweep or dict of Sweep
        As :func:`tessary.sweep` returns, with the same bits: the values are
        computed on the workers, the choice and the figures here.

    Notes
    -----
    Everything is checked before any task is sent. A series every call
    reads (the target and inputs of a one-symbol sweep, an input shared by
    the symbols) travels to each worker once.
    """
    plan, jobs, many = prepare(target, inputs, rule, window, horizon, scales, lag, metric,
                               split, walk_forward, stacklevel=2)
    if calls_per_task is not None:
        calls_per_task = check_integer(calls_per_task, "calls_per_task", 1)
    calls = [((n, k), p, j) for n, j in enumerate(jobs) for k, p in enumerate(plan.plans)]
    results = _on_cluster(client, address, calls, calls_per_task)
    return finish(plan, jobs, [results[key] for key, _, _ in calls], many)
