#!/usr/bin/python3
"""Files converted per second by tq7pcx.dask.convert on a LocalCluster of 1, 2 and 4 worker
processes (one thread each), PCX to PNG, beside `pcx load -j N` on the same files.

    PYTHONPATH=build/release/python PCX_TOOL=build/release/bin/pcx \\
        /usr/bin/python3 python/bench/dask_bench.py [FILES] [RUNS]

The files (default 400) are 640 x 480 at 8 bits, photo-like, the size PCX files usually are.
Each figure is the best of RUNS runs (default 3) with the slowest beside it; the cluster is
started, and every worker has converted a file, before the clock starts.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import tq7pcx
import tq7pcx.dask


def photo(shape, seed):
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.integers(-6, 7, size=int(np.prod(shape))), dtype=np.int64) + 128
    folded = (walk % 510 + 510) % 510
    return np.where(folded > 255, 510 - folded, folded).astype(np.uint8).reshape(shape)


def best_and_worst(run, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times), max(times)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    import distributed

    tool = os.environ.get("PCX_TOOL")
    with tempfile.TemporaryDirectory() as folder:
        palette = np.random.default_rng(3).integers(0, 256, (256, 3))
        paths = []
        for i in range(count):
            paths.append(os.path.join(folder, f"f{i:05}.pcx"))
            tq7pcx.write(paths[-1], photo((480, 640), i), palette)
        out = os.path.join(folder, "png")
        os.mkdir(out)
        print(f"{count} files of 640 x 480 at 8 bits to PNG, {runs} runs, on {os.cpu_count()} CPUs")
        print(f"{'workers':>8} {'dask files/s':>20} {'pcx load -j N files/s':>24}")
        for workers in (1, 2, 4):
            with distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"
            ) as cluster, distributed.Client(cluster) as client:
                tq7pcx.dask.convert(paths[: 4 * workers], out, client=client)
                results = []
                fastest, slowest = best_and_worst(
                    lambda: results.append(tq7pcx.dask.convert(paths, out, client=client)), runs
                )
                assert all(r["error"] is None for r in results[-1])
            dask_rate = f"{count / fastest:8.0f} ({count / slowest:6.0f})"
            tool_rate = ""
            if tool:
                command = [tool, "load", "--quiet", "-j", str(workers), "--out-dir", out]
                command += ["--to", "png", *paths]
                fast, slow = best_and_worst(
                    lambda: subprocess.run(command, check=True, capture_output=True), runs
                )
                tool_rate = f"{count / fast:8.0f} ({count / slow:6.0f})"
            print(f"{workers:>8} {dask_rate:>20} {tool_rate:>24}", flush=True)


if __name__ == "__main__":
    main()
