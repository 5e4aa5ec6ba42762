"""Shared helpers of the Python tests: the pcx tool and the fixtures (named by ctest in PCX_TOOL
and PCX_FIXTURES), PCX headers made byte by byte, and netpbm files read back."""

import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import tq7pcx

# Every block the library takes in the tests comes from the module's counting allocator.
tq7pcx._codec._debug_count_blocks(True)

TOOL = os.environ.get("PCX_TOOL", "")
FIXTURES = Path(os.environ.get("PCX_FIXTURES", Path(__file__).parents[2] / "tests" / "fixtures"))


def pcx_header(
    bits=8,
    planes=1,
    width=4,
    height=2,
    bytes_per_line=None,
    version=5,
    encoding=1,
    xmin=0,
    ymin=0,
    colormap=bytes(48),
    palette_info=1,
    manufacturer=10,
):
    """The 128 bytes of a PCX header with these fields."""
    if bytes_per_line is None:
        bytes_per_line = (width * bits + 7) // 8
        bytes_per_line += bytes_per_line & 1
    head = struct.pack(
        "<BBBBHHHHHH48sBBHHHH",
        manufacturer,
        version,
        encoding,
        bits,
        xmin,
        ymin,
        (xmin + width - 1) & 0xFFFF,
        (ymin + height - 1) & 0xFFFF,
        72,
        72,
        colormap,
        0,
        planes,
        bytes_per_line,
        palette_info,
        0,
        0,
    )
    return head + bytes(128 - len(head))


def literal_lines(raw):
    """Run-length code in which every byte below 0xC0 stands for itself."""
    out = bytearray()
    for b in raw:
        if b >= 0xC0:
            out.append(0xC1)
        out.append(b)
    return bytes(out)


def read_netpbm(path):
    """The pixels of a raw PPM (P6) or PGM (P5) file, (height, width, 3) RGB."""
    data = Path(path).read_bytes()
    fields = []
    at = 2
    while len(fields) < 3:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height, maxval = fields
    assert maxval == 255
    pixels = np.frombuffer(data, np.uint8, offset=at + 1)
    if data[:2] == b"P5":
        return np.repeat(pixels.reshape(height, width, 1), 3, axis=2)
    assert data[:2] == b"P6"
    return pixels.reshape(height, width, 3)


def run_tool(*args):
    if not TOOL:
        pytest.skip("PCX_TOOL does not name the pcx tool")
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)


def tool_rgb(paths, folder):
    """Each PCX file as `pcx load` gives it in a PPM file, in the order of paths."""
    folder = Path(folder)
    folder.mkdir(exist_ok=True)
    done = run_tool("load", "--quiet", "-j", "4", "--out-dir", folder, "--to", "ppm", *paths)
    assert done.returncode == 0, done.stderr
    return [read_netpbm(folder / (Path(p).stem + ".ppm")) for p in paths]


def photo_like(shape, seed=1):
    """A smooth random walk with noise, as photos give: few runs, every value met."""
    rng = np.random.default_rng(seed)
    steps = rng.integers(-6, 7, size=shape)
    walk = np.cumsum(steps.reshape(-1), dtype=np.int64) + 128
    folded = np.abs((walk % 510 + 510) % 510)
    folded = np.where(folded > 255, 510 - folded, folded)
    return folded.astype(np.uint8).reshape(shape)


@pytest.fixture
def no_blocks_left():
    """Checks that the library holds no block of the module's allocator after the test."""
    before = tq7pcx._codec._debug_live_blocks()
    yield
    import gc

    gc.collect()
    assert tq7pcx._codec._debug_live_blocks() == before
