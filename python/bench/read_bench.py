#!/usr/bin/python3
"""tq7pcx.read against Pillow (Image.open(...).load() and numpy.asarray) on 4000 x 3000 files in
the five layouts of the module's benchmarks, on photo-like and on flat content.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/read_bench.py [RUNS]

Both sides give the array Pillow gives: indices for files of 1 to 8 bits (Pillow's modes 1 and
P), RGB for 24 bits. Each figure is the fastest of RUNS runs (default 7), the two readers taking
turns, with the slowest run beside it; the ratio is Pillow's time over tq7pcx's.
"""

import os
import sys
import tempfile
import time

import numpy as np
from PIL import Image

import tq7pcx

WIDTH, HEIGHT = 4000, 3000
LAYOUTS = ["1x1", "1x4", "4x1", "8x1", "8x3"]


def photo_bytes(n, seed=1):
    # A smooth random walk with noise: neighbouring bytes differ, so runs are rare.
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.integers(-6, 7, size=n), dtype=np.int64) + 128
    folded = (walk % 510 + 510) % 510
    return np.where(folded > 255, 510 - folded, folded).astype(np.uint8)


def flat_bytes(n, seed=1):
    rng = np.random.default_rng(seed)
    lengths = rng.integers(200, 3001, size=n // 200 + 1)
    values = rng.integers(0, 256, size=lengths.size).astype(np.uint8)
    return np.repeat(values, lengths)[:n]


def image_of(layout, content):
    make = photo_bytes if content == "photo" else flat_bytes
    if layout == "8x3":
        return make(WIDTH * HEIGHT * 3).reshape(HEIGHT, WIDTH, 3), None
    levels = {"1x1": 2, "1x4": 16, "4x1": 16, "8x1": 256}[layout]
    indices = (make(WIDTH * HEIGHT).astype(np.uint32) * levels // 256).astype(np.uint8)
    palette = np.random.default_rng(5).integers(0, 256, (levels, 3))
    return indices.reshape(HEIGHT, WIDTH), palette


def time_of(function, path):
    started = time.perf_counter()
    function(path)
    return time.perf_counter() - started


def with_tq7pcx(path, mode):
    return tq7pcx.read(path, mode=mode)


def with_pillow(path):
    with Image.open(path) as im:
        im.load()
        return np.asarray(im)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    print(f"tq7pcx {tq7pcx.version()} ({tq7pcx.forms()}), Pillow {Image.__version__}, {runs} runs")
    print(f"{'file':12} {'tq7pcx ms':>16} {'Pillow ms':>16} {'Pillow / tq7pcx':>16}")
    with tempfile.TemporaryDirectory() as folder:
        for layout in LAYOUTS:
            for content in ("photo", "flat"):
                pixels, palette = image_of(layout, content)
                path = os.path.join(folder, f"{layout}_{content}.pcx")
                tq7pcx.write(path, pixels, palette, layout)
                mode = "rgb" if layout == "8x3" else "index"
                try:
                    expected = with_pillow(path)
                    got = with_tq7pcx(path, mode)
                    got = got[0] if mode == "index" else got
                    assert np.array_equal(got, expected.astype(np.uint8)), "different pixels"
                    pillow_reads = True
                except (OSError, ValueError):
                    pillow_reads = False
                ours, theirs = [], []
                for _ in range(runs):
                    ours.append(time_of(lambda p: with_tq7pcx(p, mode), path))
                    if pillow_reads:
                        theirs.append(time_of(with_pillow, path))
                name = f"{layout}/{content}"
                mine = f"{1000 * min(ours):7.1f} ({1000 * max(ours):6.1f})"
                if pillow_reads:
                    other = f"{1000 * min(theirs):7.1f} ({1000 * max(theirs):6.1f})"
                    ratio = f"{min(theirs) / min(ours):8.1f} x"
                else:
                    other, ratio = f"{'cannot read':>16}", ""
                print(f"{name:12} {mine:>16} {other:>16} {ratio:>16}", flush=True)


if __name__ == "__main__":
    main()
