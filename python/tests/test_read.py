"""tq7pcx.info and tq7pcx.read: pixels against the pcx tool and the fixtures' own exports, every
output mode, the refusals of malformed files, memory failures, and threads."""

import io
import sys
import threading
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import tq7pcx
from conftest import FIXTURES, literal_lines, pcx_header, photo_like, read_netpbm, tool_rgb

FIXTURE_FILES = sorted(FIXTURES.glob("*.pcx"))


def generated_files(folder):
    """Files of every layout the library writes, at widths that end inside a byte, a word and a
    plane line, written by tq7pcx.write."""
    rng = np.random.default_rng(7)
    palette16 = rng.integers(0, 256, (16, 3))
    palette256 = rng.integers(0, 256, (256, 3))
    files = []
    for width in (1, 3, 7, 8, 9, 17, 33):
        for height in (1, 3):
            images = {
                "1x1": (rng.integers(0, 2, (height, width)).astype(bool), None, None),
                "1x4": (rng.integers(0, 16, (height, width)), palette16, None),
                "4x1": (rng.integers(0, 16, (height, width)), palette16, "4x1"),
                "8x1": (rng.integers(0, 256, (height, width)), palette256, None),
                "8x1grey": (rng.integers(0, 256, (height, width)), None, None),
                "8x3": (rng.integers(0, 256, (height, width, 3)), None, None),
                "4in8x1": (rng.integers(0, 16, (height, width)), palette16, "8x1"),
            }
            for name, (pixels, palette, layout) in images.items():
                path = Path(folder) / f"{name}_{width}x{height}.pcx"
                tq7pcx.write(path, pixels, palette, layout)
                files.append(path)
    return files


def test_read_gives_the_tools_pixels_for_every_layout(tmp_path):
    # The tool reads by the reader's rules.
    files = FIXTURE_FILES + generated_files(tmp_path)
    for path, expected in zip(files, tool_rgb(files, tmp_path / "tool")):
        got = tq7pcx.read(path, rules="reader")
        assert got.shape == expected.shape, path.name
        assert np.array_equal(got, expected), path.name


@pytest.mark.parametrize("path", FIXTURE_FILES, ids=lambda p: p.stem)
def test_read_gives_the_corpus_references(path):
    # By the reader's rules, the exports of the tools that made the files; Pillow's 1-bit
    # file, whose two colours are both black, among them, shown black and white.
    assert np.array_equal(tq7pcx.read(path), read_netpbm(path.with_suffix(".ppm")))


def test_the_rules_differ_on_a_1_bit_palette_of_one_colour():
    path = FIXTURES / "pillow_1bit_5x2.pcx"
    assert (tq7pcx.read(path, rules="module") == 0).all()
    pixels, palette, details = tq7pcx.decode(path.read_bytes(), "index")
    assert details["bw_palette"] and palette.tolist() == [[0, 0, 0], [255, 255, 255]]


@pytest.mark.parametrize("path", FIXTURE_FILES, ids=lambda p: p.stem)
def test_modes_agree(path, no_blocks_left):
    rgb = tq7pcx.read(path, mode="rgb")
    rgba = tq7pcx.read(path, mode="rgba")
    assert np.array_equal(rgba[..., :3], rgb)
    assert (rgba[..., 3] == 255).all()
    header = tq7pcx.info(path)
    packed = tq7pcx.read(path, mode="packed")
    assert packed.shape == (header["height"], header["row_bytes"])
    if header["packed_bits"] == 24:
        with pytest.raises(tq7pcx.PcxError) as refused:
            tq7pcx.read(path, mode="index")
        assert refused.value.code == tq7pcx._codec.EFORMAT
        # Packed 24-bit rows are blue, green, red.
        width = header["width"]
        assert np.array_equal(packed[:, : 3 * width].reshape(-1, width, 3)[..., ::-1], rgb)
    else:
        indices, palette = tq7pcx.read(path, mode="index")
        assert indices.shape == rgb.shape[:2]
        assert len(palette) == header["palette_entries"]
        assert np.array_equal(palette[indices], rgb)


def test_decoded_pixels_are_the_librarys_buffer_not_a_copy():
    pixels = tq7pcx.read(FIXTURES / "netpbm_24bit_8x3.pcx")
    assert not pixels.flags.owndata
    assert type(pixels.base).__name__ == "PyCapsule"


def test_a_large_file_read_by_path_is_read_as_its_bytes(tmp_path):
    # Files of a MiB or more are mapped rather than read.
    path = tmp_path / "large.pcx"
    tq7pcx.write(path, photo_like((700, 800, 3)))
    assert path.stat().st_size > 1 << 20
    assert np.array_equal(tq7pcx.read(path), tq7pcx.read(path.read_bytes()))


def test_the_librarys_own_allocator_serves_outside_the_tests():
    data = tq7pcx.write(None, photo_like((30, 20, 3)))
    tq7pcx._codec._debug_count_blocks(False)
    try:
        before = tq7pcx._codec._debug_live_blocks()
        pixels = tq7pcx.read(data)
        again = tq7pcx.write(None, pixels)
        assert tq7pcx._codec._debug_live_blocks() == before
    finally:
        tq7pcx._codec._debug_count_blocks(True)
    assert again == data
    del pixels  # freed by the library's own free


def test_every_kind_of_source_reads_alike():
    path = FIXTURES / "netpbm_8bit_8x1.pcx"
    data = path.read_bytes()
    expected = tq7pcx.read(path)
    for source in (str(path), data, bytearray(data), memoryview(data), io.BytesIO(data)):
        assert np.array_equal(tq7pcx.read(source), expected)
    with pytest.raises(TypeError):
        tq7pcx.read(12)
    with pytest.raises(ValueError, match="mode"):
        tq7pcx.read(data, mode="cmyk")


def test_info_gives_the_header_fields_and_what_they_make():
    colormap = bytes(range(48))
    data = pcx_header(bits=4, planes=1, width=5, height=3, xmin=10, ymin=20, colormap=colormap)
    header = tq7pcx.info(data + bytes(3 * 4))
    expected = {
        "manufacturer": 10,
        "version": 5,
        "encoding": 1,
        "bits_per_plane": 4,
        "xmin": 10,
        "ymin": 20,
        "xmax": 14,
        "ymax": 22,
        "planes": 1,
        "bytes_per_line": 4,
        "colormap": colormap,
        "width": 5,
        "height": 3,
        "bit_count": 4,
        "row_bytes": 4,
        "image_size": 12,
        "packed_bits": 4,
        "palette_entries": 16,
        "has_trailer": False,
        "problem": None,
    }
    assert {k: header[k] for k in expected} == expected


def bad(**fields):
    return pcx_header(**fields) + bytes(64)


E = tq7pcx._codec
# Files the reader's rules refuse: (name, bytes, code). info() gives the same code as the
# file's problem when the header can be read at all.
REFUSED = [
    ("empty", b"", E.EEMPTY),
    ("first byte 11", bad(manufacturer=11), E.ENOT_PCX),
    ("127 bytes", pcx_header()[:127], E.ESHORT_HEADER),
    ("Encoding 2", bad(encoding=2), E.ENOT_RLE),
    ("3 bits x 1 plane", bad(bits=3, bytes_per_line=4), E.ELAYOUT),
    ("8 bits x 2 planes", bad(bits=8, planes=2), E.ELAYOUT),
    ("Xmax below Xmin", bad(xmin=5, width=0), E.ESIZE),
    ("Ymax below Ymin", bad(ymin=5, height=0), E.ESIZE),
    ("edges crossed by wrapping", bad(xmin=65535, width=3), E.ESIZE),
    ("BytesPerLine short of the width", bad(width=9, bytes_per_line=8), E.ESHORT_LINES),
    ("BytesPerLine 0", bad(bytes_per_line=0), E.ESHORT_LINES),
    ("65535 x 65535 at 24 bits",
     bad(bits=8, planes=3, width=65535, height=65535, bytes_per_line=65535), E.ETOO_LARGE),
]


@pytest.mark.parametrize("name,data,code", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_files_raise_with_the_librarys_text(name, data, code, no_blocks_left):
    for mode in ("auto", "rgb", "packed"):
        with pytest.raises(tq7pcx.PcxError) as refused:
            tq7pcx.read(data, mode=mode)
        assert refused.value.code == code
        assert str(refused.value) == tq7pcx._codec.strerror(code)
        assert isinstance(refused.value, ValueError)
    if code in (E.EEMPTY, E.ENOT_PCX, E.ESHORT_HEADER):
        with pytest.raises(tq7pcx.PcxError):
            tq7pcx.info(data)
    else:
        header = tq7pcx.info(data)
        assert header["problem_code"] == code
        assert header["problem"] == tq7pcx._codec.strerror(code)


def test_pixel_limit():
    trailer = b"\x0c" + bytes(768)
    data = pcx_header(bits=8, width=100, height=100) + literal_lines(bytes(100 * 100)) + trailer
    assert tq7pcx.read(data, mode="index", max_pixels=10000)[0].shape == (100, 100)
    with pytest.raises(tq7pcx.PcxError) as refused:
        tq7pcx.read(data, max_pixels=9999)
    assert refused.value.code == E.EPIXEL_LIMIT


def test_data_that_ends_early_gives_zeros_and_a_warning():
    colormap = bytes([0, 0, 0, 200, 100, 50]) + bytes(42)
    one_row = literal_lines(bytes([0b10100000, 0]))
    data = pcx_header(bits=1, width=3, height=3, colormap=colormap) + one_row
    with pytest.warns(tq7pcx.TruncatedWarning, match="after 1 of 3 rows"):
        indices, _ = tq7pcx.read(data, mode="index")
    assert indices.tolist() == [[1, 0, 1], [0, 0, 0], [0, 0, 0]]
    with warnings.catch_warnings():
        warnings.simplefilter("error", tq7pcx.TruncatedWarning)
        with pytest.raises(tq7pcx.TruncatedWarning):
            tq7pcx.read(data)


def test_failed_allocations_raise_memory_error_and_leave_nothing_held(no_blocks_left):
    data = tq7pcx.write(None, photo_like((40, 50, 3)))
    expected = tq7pcx.read(data)
    for n in range(1, 10):
        tq7pcx._codec._debug_fail_allocation(n)
        try:
            got = tq7pcx.read(data)
        except MemoryError as error:
            assert str(error) == tq7pcx._codec.strerror(E.EMEM)
            continue
        finally:
            pending = tq7pcx._codec._debug_pending_failure()
            tq7pcx._codec._debug_fail_allocation(0)
        assert pending, "a decode succeeded although an allocation failed"
        assert np.array_equal(got, expected)
        del got
        break
    else:
        pytest.fail("no decode succeeded")
    assert n > 1


def test_threads_decode_alike(tmp_path):
    images = [photo_like((61, 97, 3), seed) for seed in range(16)]
    files = [tq7pcx.write(None, image) for image in images]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(4):
            for image, got in zip(images, pool.map(tq7pcx.read, files)):
                assert np.array_equal(got, image)


@pytest.mark.parametrize("call", ["decode", "encode"])
def test_the_gil_is_released_while_decoding_and_encoding(call):
    # With a switch interval longer than the test, a thread that holds the GIL keeps it until
    # it lets go itself. This thread runs a step, sleeps (letting go) and wants the GIL back,
    # over and over, while another decodes or encodes large images: it gets it back while the
    # other is inside the library only if the library's calls let go of the GIL. Were they to
    # hold it, this thread would make no step until the other is done.
    image = photo_like((3000, 2000, 3))
    data = tq7pcx.write(None, image)
    done = threading.Event()

    def work():
        for _ in range(8):
            tq7pcx.read(data) if call == "decode" else tq7pcx.write(None, image)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        steps = 0
        while not done.is_set():
            steps += 1
            time.sleep(0.001)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert steps >= 8, f"{steps} steps while the other thread worked"
