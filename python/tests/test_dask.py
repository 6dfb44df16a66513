"""Many symbols on a local Dask cluster of worker processes."""

import numpy as np
import pandas as pd
import pytest

import tessary

distributed = pytest.importorskip("distributed")
import tessary.dask as tdask  # noqa: E402

from conftest import bits  # noqa: E402


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        yield cluster


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def symbols():
    rng = np.random.default_rng(21)
    idx = pd.bdate_range("2019-01-01", periods=800)
    index = pd.Series(rng.normal(0, 0.01, 800), index=idx)
    stocks = pd.DataFrame(rng.normal(0, 0.01, (800, 12)) + 0.7 * index.to_numpy()[:, None],
                          index=idx, columns=[f"S{k:02d}" for k in range(12)])
    return stocks, index


def test_the_cluster_gives_the_bits_of_one_process(client, symbols):
    stocks, index = symbols
    kw = dict(scales=[100.0, 80.0], window=120, horizon=1)
    local = tessary.predict_many(stocks, stocks, index, **kw)
    for per_task in (None, 5):
        with distributed.get_task_stream(client) as tasks:
            # Without client= the current client is used.
            given = {} if per_task is None else {"client": client}
            remote = tdask.predict_many(stocks, stocks, index, symbols_per_task=per_task,
                                        **given, **kw)
        assert isinstance(remote, pd.DataFrame)
        assert remote.index.equals(stocks.index) and remote.columns.equals(stocks.columns)
        np.testing.assert_array_equal(bits(remote), bits(local))
        blocks = [t for t in tasks.data if t["key"].startswith("_run_block")]
        assert len({t["worker"] for t in blocks}) == 2, "both workers take blocks"


def test_a_scheduler_address_and_a_mapping(cluster, symbols):
    stocks, _ = symbols
    data = {s: stocks[s].to_numpy() for s in stocks.columns[:5]}
    kw = dict(scales=[100.0], window=60, horizon=2, lag=3, keep_marker=True)
    remote = tdask.classify_many(data, data, address=cluster.scheduler_address, **kw)
    local = tessary.classify_many(data, data, **kw)
    assert list(remote) == list(data)
    for s in data:
        np.testing.assert_array_equal(bits(remote[s]), bits(local[s]))


def test_a_sweep_on_the_cluster_gives_the_bits_and_choices_of_one_process(client, symbols):
    stocks, index = symbols
    kw = dict(window=[40, 90], horizon=2, scales=[50.0, [120, 30]])
    local = tessary.sweep(stocks.iloc[:, :3], stocks.iloc[:, :3], index, **kw)
    remote = tdask.sweep(stocks.iloc[:, :3], stocks.iloc[:, :3], index, calls_per_task=5,
                         client=client, **kw)
    assert list(remote) == list(local)
    for symbol in local:
        np.testing.assert_array_equal(bits(remote[symbol].values), bits(local[symbol].values))
        assert remote[symbol].chosen == local[symbol].chosen
    one = tdask.sweep(index, index, index, window=[30, 60], horizon=1, scales=[10, 100],
                      client=client)
    np.testing.assert_array_equal(bits(one.values), bits(tessary.sweep(
        index, index, index, window=[30, 60], horizon=1, scales=[10, 100]).values))


def test_data_on_the_cluster_under_small_keys_stays_apart(client, symbols):
    stocks, index = symbols
    # the client's own data, named 0 to 2 on the cluster, held during the call
    held = client.scatter({k: np.zeros(800) for k in range(3)}, broadcast=True)
    kw = dict(window=[30, 60], horizon=1, scales=[10, 100])
    remote = tdask.sweep(stocks.S01, stocks.S01, index, client=client, **kw)
    local = tessary.sweep(stocks.S01, stocks.S01, index, **kw)
    np.testing.assert_array_equal(bits(remote.values), bits(local.values))
    kw = dict(scales=[100.0, 80.0], window=120, horizon=1)  # the index shared, as input 2
    np.testing.assert_array_equal(
        bits(tdask.predict_many(stocks, stocks, index, client=client, **kw)),
        bits(tessary.predict_many(stocks, stocks, index, **kw)))
    assert all(f.result().sum() == 0 for f in held.values())


def test_errors_come_before_anything_is_sent(client, symbols):
    stocks, index = symbols
    with pytest.raises(ValueError, match="symbol 'S00': input 2 has 799 bars"):
        tdask.predict_many(stocks, stocks, index.iloc[1:], scales=[1, 1], window=5, horizon=1,
                           client=client)
    with pytest.raises(ValueError, match="not both"):
        tdask.predict_many(stocks, stocks, scales=[1], window=5, horizon=1, lag=0,
                           client=client, address="tcp://127.0.0.1:1")


def test_the_timing_example_runs_and_agrees():
    import subprocess
    import sys
    from pathlib import Path

    script = Path(__file__).resolve().parents[1] / "examples" / "dask_symbols.py"
    done = subprocess.run([sys.executable, str(script), "--symbols", "6", "--bars", "400"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "same bits: yes" in done.stdout
