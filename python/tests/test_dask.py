"""tq7pcx.dask.convert: 200 generated files on a LocalCluster of 2 worker processes give the
bytes `pcx load` writes, a bad file is reported and the others done; local processes without
a client; the conversion itself, file by file."""

import os
from pathlib import Path

import numpy as np
import pytest

import tq7pcx
import tq7pcx.dask
from conftest import FIXTURES, photo_like, run_tool


def make_files(folder, count):
    """count PCX files of every layout the library writes, of small odd sizes."""
    rng = np.random.default_rng(11)
    folder.mkdir()
    paths = []
    for i in range(count):
        height, width = 1 + i % 7, 1 + (i * 7) % 41
        kind = i % 4
        if kind == 0:
            pixels, palette = rng.integers(0, 2, (height, width)).astype(bool), None
        elif kind == 1:
            pixels, palette = rng.integers(0, 16, (height, width)), rng.integers(0, 256, (16, 3))
        elif kind == 2:
            pixels, palette = photo_like((height, width), i), rng.integers(0, 256, (256, 3))
        else:
            pixels, palette = photo_like((height, width, 3), i), None
        paths.append(folder / f"image{i:03}.pcx")
        tq7pcx.write(paths[-1], pixels, palette, dpi=(i, 2 * i))
    return paths


def tool_outputs(paths, folder, to, all_converted=True):
    """The bytes `pcx load` writes for each file it converts, by the file's stem."""
    folder.mkdir()
    done = run_tool("load", "--quiet", "-j", "4", "--out-dir", folder, "--to", to, *paths)
    assert done.returncode == 0 or not all_converted, done.stderr
    outputs = {p.stem: folder / f"{p.stem}.{to}" for p in paths}
    return {stem: out.read_bytes() for stem, out in outputs.items() if out.exists()}


def check_results(results, paths, out, expected, bad):
    assert [r["path"] for r in results] == [str(p) for p in paths]
    for path, result in zip(paths, results):
        if path == bad:
            assert result["output"] is None
            assert result["error"] == "not a PCX file"
        else:
            assert result["error"] is None, result
            assert Path(result["output"]).read_bytes() == expected[path.stem], path.name
    # Every output renamed into place; nothing else left in the folder.
    assert sorted(os.listdir(out)) == sorted(f"{p.stem}.{out.name}" for p in paths if p != bad)


def test_a_local_cluster_of_2_workers_converts_200_files_as_the_tool_does(tmp_path):
    distributed = pytest.importorskip("distributed")
    paths = make_files(tmp_path / "in", 200)
    expected = tool_outputs(paths, tmp_path / "tool", "png")
    bad = tmp_path / "in" / "image100.pcx"
    bad.write_bytes(b"BM not a PCX file")
    out = tmp_path / "png"
    out.mkdir()
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        results = tq7pcx.dask.convert(paths, out, to="png", client=client)
        pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids
    check_results(results, paths, out, expected, bad)


def test_local_processes_convert_without_a_client(tmp_path):
    paths = make_files(tmp_path / "in", 12)
    expected = tool_outputs(paths, tmp_path / "tool", "bmp")
    bad = paths[5]
    bad.write_bytes(b"BM")
    out = tmp_path / "bmp"
    out.mkdir()
    results = tq7pcx.dask.convert(paths, out, to="bmp", batch_size=5)
    check_results(results, paths, out, expected, bad)


@pytest.mark.parametrize("to", tq7pcx.dask.FORMATS)
def test_each_fixture_converts_to_the_tools_bytes(tmp_path, to):
    paths = sorted(FIXTURES.glob("*.pcx"))
    expected = tool_outputs(paths, tmp_path / "tool", to, all_converted=False)
    for path in paths:
        out = tmp_path / f"{path.stem}.{to}"
        if path.stem in expected:
            tq7pcx.dask.convert_file(path, out, to)
            assert out.read_bytes() == expected[path.stem], path.name
        else:
            # What the tool refuses too: a PBM of colours, a PGM of a colour image.
            with pytest.raises(ValueError):
                tq7pcx.dask.convert_file(path, out, to)
            assert not out.exists()


def test_failures_are_results(tmp_path):
    good = FIXTURES / "netpbm_8bit_8x1.pcx"
    results = tq7pcx.dask.convert(
        [good, tmp_path / "missing.pcx", tmp_path / "again" / "netpbm_8bit_8x1.pcx"],
        tmp_path,
        to="ppm",
        batch_size=1,
    )
    assert [r["error"] for r in results] == [
        None,
        "no such file or directory",
        f"same output as {good}",
    ]
    with pytest.raises(ValueError, match="to must be"):
        tq7pcx.dask.convert([good], tmp_path, to="gif")
