#!/usr/bin/python3
"""Forecasts for many symbols on a Dask cluster, timed against one process.

    /usr/bin/python3 python/examples/dask_symbols.py                 # local cluster, 2 workers
    /usr/bin/python3 python/examples/dask_symbols.py --address tcp://scheduler:8786

Each symbol's next-day return is forecast from its own return and the
market's (Predict2, window 250). The symbols are simulated, each a mix of a
common market return and its own noise. The script checks that the cluster
and the thread pool give the same bits as a plain loop and prints the times.
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # run from a checkout

import tessary  # noqa: E402
import tessary.dask  # noqa: E402


def simulated_returns(symbols: int, bars: int, seed: int = 1) -> tuple[pd.DataFrame, pd.Series]:
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2015-01-01", periods=bars, name="date")
    market = pd.Series(rng.normal(0.0003, 0.01, bars), index=days, name="market")
    beta = rng.uniform(0.5, 1.5, symbols)
    own = rng.normal(0.0, 0.015, (bars, symbols))
    returns = pd.DataFrame(market.to_numpy()[:, None] * beta + own, index=days,
                           columns=[f"SYM{k:03d}" for k in range(symbols)])
    return returns, market


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--symbols", type=int, default=200)
    ap.add_argument("--bars", type=int, default=2000)
    ap.add_argument("--workers", type=int, default=2, help="local cluster's worker processes")
    ap.add_argument("--address", help="a running scheduler to use instead of a local cluster")
    args = ap.parse_args()

    returns, market = simulated_returns(args.symbols, args.bars)
    kw = dict(scales=[100.0, 100.0], window=250, horizon=1)

    t = time.perf_counter()
    loop = pd.DataFrame({s: tessary.predict(returns[s], returns[s], market, **kw)
                         for s in returns.columns})
    one_process = time.perf_counter() - t

    t = time.perf_counter()
    pooled = tessary.predict_many(returns, returns, market, workers=args.workers, **kw)
    threads = time.perf_counter() - t

    from distributed import Client, LocalCluster

    if args.address:
        client, cluster = Client(args.address), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        client.wait_for_workers(1)
        workers = len(client.scheduler_info()["workers"])
        t = time.perf_counter()
        spread = tessary.dask.predict_many(returns, returns, market, client=client, **kw)
        on_cluster = time.perf_counter() - t
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    bits = loop.to_numpy().view(np.uint64)
    same = all(np.array_equal(other.to_numpy().view(np.uint64), bits) for other in (spread, pooled))
    print(f"{args.symbols} symbols x {args.bars} bars, Predict2 window 250")
    rows = [("loop in one process", one_process),
            (f"{args.workers} threads, one process", threads),
            (f"Dask, {workers} worker processes", on_cluster)]
    for label, seconds in rows:
        print(f"  {label:<28} {seconds:7.2f} s  ({one_process / seconds:.2f}x)")
    print(f"  same bits: {'yes' if same else 'NO'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
