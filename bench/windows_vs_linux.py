#!/usr/bin/env python3
"""Whole loads and saves of the large photo-like files, Windows build beside Linux build:
runs build/release's pcx_bench, then build/win32's pcx_bench.exe under Wine, with the same
filter, and prints each figure's bytes_per_second for both and the Windows/Linux ratio.
Usage: bench/windows_vs_linux.py [ROUNDS]  (each round runs both once, Linux first)."""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILTER = "--benchmark_filter=^BM_(Load|Save)/[0-9]x[0-9]/photo"
LINUX = [os.path.join(ROOT, "build/release/bin/pcx_bench"), FILTER]
WINDOWS = [os.path.join(ROOT, "build/win32/wine-run"),
           os.path.join(ROOT, "build/win32/bin/pcx_bench.exe"), FILTER]
LINE = re.compile(r"^(BM_\S+).*?bytes_per_second=([0-9.]+)([kMG]?)/s", re.M)
SCALE = {"": 1 / 1048576, "k": 1 / 1024, "M": 1, "G": 1024}


def figures(command):
    text = subprocess.run(command, capture_output=True, text=True, check=True,
                          stdin=subprocess.DEVNULL).stdout
    return {name: float(value) * SCALE[unit] for name, value, unit in LINE.findall(text)}


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    runs = [(figures(LINUX), figures(WINDOWS)) for _ in range(rounds)]
    print(f"{'benchmark':40} {'Linux MiB/s':>24} {'Windows MiB/s':>24} {'ratio':>14}")
    for name in runs[0][0]:
        linux = [r[0][name] for r in runs]
        windows = [r[1].get(name, 0.0) for r in runs]
        ratios = [w / l for w, l in zip(windows, linux)]
        span = lambda xs, f: f.format(xs[0]) if len(xs) == 1 else (
            f.format(min(xs)) + "-" + f.format(max(xs)))
        print(f"{name:40} {span(linux, '{:.0f}'):>24} {span(windows, '{:.0f}'):>24} "
              f"{span(ratios, '{:.2f}'):>14}")


if __name__ == "__main__":
    main()
