"""tq7pcx.write: round trips through read in every layout, the layouts and palettes chosen, the
files the pcx tool takes back, refusals, and how a file is replaced."""

import os
import stat

import numpy as np
import pytest

import tq7pcx
from conftest import photo_like, run_tool, tool_rgb

rng = np.random.default_rng(3)
PALETTE16 = rng.integers(0, 256, (16, 3)).astype(np.uint8)
PALETTE256 = rng.integers(0, 256, (256, 3)).astype(np.uint8)

# (name, pixels, palette, layout, the file's bits per plane x planes)
INDEXED = [
    ("bool", rng.integers(0, 2, (5, 13)).astype(bool), None, None, (1, 1)),
    ("2 colours", rng.integers(0, 2, (4, 9)), PALETTE16[:2], None, (1, 1)),
    ("16 colours", rng.integers(0, 16, (3, 11)), PALETTE16, None, (1, 4)),
    ("5 colours", rng.integers(0, 5, (3, 11)), PALETTE16[:5], None, (1, 4)),
    ("16 colours packed", rng.integers(0, 16, (3, 11)), PALETTE16, "4x1", (4, 1)),
    ("4 colours in 2 planes", rng.integers(0, 4, (2, 9)), PALETTE16[:4], "1x2", (1, 2)),
    ("8 colours in 3 planes", rng.integers(0, 8, (2, 9)), PALETTE16[:8], "1x3", (1, 3)),
    ("3 of 256 colours used", rng.integers(0, 3, (3, 11)), PALETTE256, None, (1, 4)),
    ("256 colours", rng.integers(0, 256, (7, 31)), PALETTE256, None, (8, 1)),
    ("grey levels", np.arange(12).reshape(2, 6) * 20, None, None, (8, 1)),
    ("16 colours in 8 bits", rng.integers(0, 16, (3, 5)), PALETTE16, "8x1", (8, 1)),
    ("2 colours in 4 bits", rng.integers(0, 2, (3, 5)), PALETTE16[:2], (4, 1), (4, 1)),
    ("flat palette list", rng.integers(0, 3, (2, 3)), [9, 8, 7, 6, 5, 4, 3, 2, 1], None, (1, 4)),
    ("1 x 1 pixel", np.array([[1]]), PALETTE16[:2], None, (1, 1)),
]


@pytest.mark.parametrize("name,pixels,palette,layout,stored", INDEXED, ids=[c[0] for c in INDEXED])
def test_indexed_round_trips(name, pixels, palette, layout, stored, no_blocks_left):
    data = tq7pcx.write(None, pixels, palette, layout)
    header = tq7pcx.info(data)
    assert (header["bits_per_plane"], header["planes"]) == stored
    indices, colours = tq7pcx.read(data, mode="index")
    assert np.array_equal(indices, pixels)
    if palette is None:
        expected = np.array([[0] * 3, [255] * 3]) if pixels.dtype == bool else None
        expected = expected if expected is not None else np.repeat(np.arange(256), 3).reshape(-1, 3)
    else:
        expected = np.asarray(palette).reshape(-1, 3)
    # The file holds the palette's first entries, as many as its layout has room for.
    n = min(len(colours), len(expected))
    assert np.array_equal(colours[:n], expected[:n])


def test_rgba_round_trips_in_4_planes(no_blocks_left):
    image = np.dstack([photo_like((5, 7, 3)), photo_like((5, 7), 9)])
    data = tq7pcx.write(None, image)
    header = tq7pcx.info(data)
    assert (header["bits_per_plane"], header["planes"]) == (8, 4)
    assert np.array_equal(tq7pcx.read(data), image)
    assert np.array_equal(tq7pcx.read(data, mode="rgb"), image[..., :3])


def test_black_and_white_files_keep_their_two_colours():
    # Written as 1 bit, entry 0 black and entry 1 white, so that readers that take the
    # header's colours show white as white.
    pixels = np.array([[True, False, True]])
    rgb = tq7pcx.read(tq7pcx.write(None, pixels))
    assert rgb[0].tolist() == [[255] * 3, [0] * 3, [255] * 3]


@pytest.mark.parametrize("width", [1, 2, 3, 4, 5, 17, 640])
def test_rgb_round_trips_at_every_width(width, no_blocks_left):
    image = photo_like((3, width, 3), seed=width)
    data = tq7pcx.write(None, image, dpi=(300, 150))
    header = tq7pcx.info(data)
    assert (header["bits_per_plane"], header["planes"], header["hdpi"], header["vdpi"]) == (
        8,
        3,
        300,
        150,
    )
    assert np.array_equal(tq7pcx.read(data), image)


def test_arrays_that_are_not_contiguous_uint8_are_taken_as_their_values():
    image = photo_like((20, 30, 3))
    expected = tq7pcx.write(None, image)
    assert tq7pcx.write(None, image.astype(np.int64)) == expected
    assert tq7pcx.write(None, np.asfortranarray(image)) == expected
    assert tq7pcx.write(None, np.ascontiguousarray(image[:, ::-1])[:, ::-1]) == expected
    assert tq7pcx.write(None, image.tolist()) == expected


def test_files_written_load_in_the_tool_as_read_gives_them(tmp_path):
    paths = []
    module_layouts = [(1, 1), (1, 4), (4, 1), (8, 1)]
    for name, pixels, palette, layout, _ in (c for c in INDEXED if c[4] in module_layouts):
        paths.append(tmp_path / f"{len(paths)}.pcx")
        tq7pcx.write(paths[-1], pixels, palette, layout)
    paths.append(tmp_path / "rgb.pcx")
    tq7pcx.write(paths[-1], photo_like((9, 7, 3)))
    for path, expected in zip(paths, tool_rgb(paths, tmp_path / "tool")):
        assert np.array_equal(tq7pcx.read(path), expected), path.name


def test_the_tools_saves_and_writes_are_the_same_bytes(tmp_path):
    # A 24-bit image saved by the tool (the module's saver) and written here.
    image = photo_like((5, 11, 3))
    ppm = tmp_path / "in.ppm"
    ppm.write_bytes(b"P6\n11 5\n255\n" + image.tobytes())
    done = run_tool("save", "--quiet", ppm, tmp_path / "tool.pcx")
    assert done.returncode == 0, done.stderr
    saved = (tmp_path / "tool.pcx").read_bytes()
    header = tq7pcx.info(saved)
    assert tq7pcx.write(None, image, dpi=(header["hdpi"], header["vdpi"])) == saved


E = tq7pcx._codec
REFUSED = [
    ("index past the palette", np.array([[0, 2]]), PALETTE16[:2], None, ValueError),
    ("floats", np.zeros((2, 2), dtype=float), None, None, ValueError),
    ("negative", np.array([[-1, 0]]), None, None, ValueError),
    ("one dimension", np.zeros(4), None, None, ValueError),
    ("no rows", np.zeros((0, 4)), None, None, ValueError),
    ("palette for RGB", np.zeros((2, 2, 3)), PALETTE16, None, ValueError),
    ("five channels", np.zeros((2, 2, 5)), None, None, ValueError),
    ("257 colours", np.zeros((2, 2)), np.zeros((257, 3)), None, ValueError),
    ("palette value 256", np.zeros((2, 2)), [[256, 0, 0]], None, ValueError),
    ("unknown layout", np.zeros((2, 2), np.uint8), PALETTE16, "3x1", tq7pcx.PcxError),
    ("layout too small", np.array([[0, 15]], np.uint8), PALETTE16, "1x1", tq7pcx.PcxError),
    ("RGBA in 3 planes", np.zeros((2, 2, 4), np.uint8), None, "8x3", tq7pcx.PcxError),
    ("RGB in 8 bits", np.zeros((2, 2, 3), np.uint8), None, "8x1", tq7pcx.PcxError),
    ("layout misspelt", np.zeros((2, 2)), None, "8-1", ValueError),
    ("wider than PCX", np.zeros((1, 65537), np.uint8), None, None, tq7pcx.PcxError),
]


@pytest.mark.parametrize("name,pixels,palette,layout,error", REFUSED, ids=[c[0] for c in REFUSED])
def test_refusals(name, pixels, palette, layout, error, no_blocks_left):
    with pytest.raises(error):
        tq7pcx.write(None, pixels, palette, layout)


def test_failed_allocations_raise_memory_error_and_leave_nothing_held(no_blocks_left):
    image = photo_like((300, 200, 3))
    expected = tq7pcx.write(None, image)
    for n in range(1, 40):
        tq7pcx._codec._debug_fail_allocation(n)
        try:
            data = tq7pcx.write(None, image)
        except MemoryError:
            continue
        finally:
            pending = tq7pcx._codec._debug_pending_failure()
            tq7pcx._codec._debug_fail_allocation(0)
        assert pending, "an encode succeeded although an allocation failed"
        assert data == expected
        break
    else:
        pytest.fail("no encode succeeded")
    assert n > 2  # the scratch lines, then the output as it grows


def test_a_file_is_replaced_whole_keeping_its_mode(tmp_path):
    path = tmp_path / "out.pcx"
    path.write_bytes(b"old")
    os.chmod(path, 0o640)
    image = photo_like((4, 4, 3))
    assert tq7pcx.write(path, image) is None
    assert path.read_bytes() == tq7pcx.write(None, image)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    with pytest.raises(ValueError):
        tq7pcx.write(path, np.zeros((2, 2, 4)))
    assert path.read_bytes() == tq7pcx.write(None, image)
    with pytest.raises(FileNotFoundError):
        tq7pcx.write(tmp_path / "no such folder" / "out.pcx", image)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.pcx"]


def test_dcx_pages_round_trip_as_a_sequence(no_blocks_left):
    indices = rng.integers(0, 16, (4, 6))
    pages = [
        photo_like((5, 7, 3)),
        np.array([[True, False], [False, True]]),
        (indices, PALETTE16, "4x1"),
    ]
    data = tq7pcx.write_pages(None, pages, dpi=(200, 200))
    assert tq7pcx.is_dcx(data) and not tq7pcx.is_dcx(tq7pcx.write(None, pages[0]))
    read = tq7pcx.read_pages(data)
    assert len(read) == 3
    assert np.array_equal(read[0], pages[0])
    assert np.array_equal(read[1][..., 0], pages[1] * 255)
    assert np.array_equal(read[-1], PALETTE16[indices])
    assert np.array_equal(tq7pcx.read_pages(data, mode="index")[2][0], indices)
    assert [len(page) for page in read[0:2]] == [5, 2]
    assert (read.info(2)["bits_per_plane"], read.info(2)["planes"], read.info(2)["hdpi"]) == (4, 1, 200)
    with pytest.raises(IndexError):
        read[3]
    assert len(list(read)) == 3


def test_damaged_dcx_files_are_refused():
    magic = (987654321).to_bytes(4, "little")
    page = tq7pcx.write(None, photo_like((2, 2, 3)))
    cases = [
        (b"\x0a" + bytes(200), E.ENOT_DCX, None),
        (magic + (8).to_bytes(4, "little") * 3, E.EDCX_TABLE, None),
        (magic + (4104).to_bytes(4, "little") + (99999).to_bytes(4, "little") + bytes(4096) + page,
         E.EDCX_PAGE, 1),
    ]
    for data, code, bad_page in cases:
        with pytest.raises(tq7pcx.PcxError) as refused:
            tq7pcx.read_pages(data)
        assert refused.value.code == code
        if bad_page is not None:
            assert refused.value.page == bad_page
