"""The Pillow plugin: files Pillow alone cannot open, every fixture as tq7pcx.read gives it,
saves through the library, and Pillow's own PCX code left unused."""

import io
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import tq7pcx
import tq7pcx.pillow
from conftest import FIXTURES, literal_lines, pcx_header, photo_like

tq7pcx.pillow.register()

FOUR_BITS = FIXTURES / "netpbm_packed4_4x1.pcx"


def test_pillow_alone_cannot_open_4_bits_in_1_plane():
    # In a fresh interpreter, without the plugin.
    probe = "import sys; from PIL import Image; Image.open(sys.argv[1]).load()"
    done = subprocess.run([sys.executable, "-c", probe, FOUR_BITS], capture_output=True, text=True)
    assert done.returncode != 0
    assert "PCX" in done.stderr


def test_the_plugin_opens_4_bits_in_1_plane():
    with Image.open(FOUR_BITS) as im:
        assert isinstance(im, tq7pcx.pillow.PcxImageFile)
        assert (im.format, im.mode, im.size) == ("PCX", "P", (4, 1))
        assert np.array_equal(np.asarray(im.convert("RGB")), tq7pcx.read(FOUR_BITS))


@pytest.mark.parametrize("path", sorted(FIXTURES.glob("*.pcx")), ids=lambda p: p.stem)
def test_every_fixture_opens_as_read_gives_it(path):
    with Image.open(path) as im:
        assert im.tile[0][0] == "tq7pcx"
        expected_mode = "RGB" if tq7pcx.info(path)["packed_bits"] == 24 else "P"
        assert im.mode == expected_mode
        assert np.array_equal(np.asarray(im.convert("RGB")), tq7pcx.read(path))
        if im.mode == "P":
            indices, palette = tq7pcx.read(path, mode="index")
            assert np.array_equal(np.asarray(im), indices)
            assert im.getpalette()[: palette.size] == palette.reshape(-1).tolist()
        assert im.info["dpi"] == (tq7pcx.info(path)["hdpi"], tq7pcx.info(path)["vdpi"])


def test_pillows_own_pcx_code_is_left_unused():
    assert Image.OPEN["PCX"][0] is tq7pcx.pillow.PcxImageFile
    assert Image.SAVE["PCX"] is tq7pcx.pillow._save
    # Even after every Pillow plugin has been imported.
    from PIL import PcxImagePlugin  # noqa: F401

    Image.init()
    assert Image.OPEN["PCX"][0] is tq7pcx.pillow.PcxImageFile


def saved(im, **options):
    out = io.BytesIO()
    im.save(out, format="PCX", **options)
    return out.getvalue()


def test_saves_go_through_the_library():
    rgb = photo_like((7, 9, 3))
    assert saved(Image.fromarray(rgb)) == tq7pcx.write(None, rgb)
    assert saved(Image.fromarray(rgb), dpi=(200, 100)) == tq7pcx.write(None, rgb, dpi=(200, 100))
    grey = photo_like((5, 3))
    assert saved(Image.fromarray(grey)) == tq7pcx.write(None, grey)
    indexed = Image.fromarray(grey % 16).convert("P")
    indexed.putpalette(bytes(range(48)))
    data = saved(indexed)
    assert np.array_equal(tq7pcx.read(data, mode="index")[0], grey % 16)
    assert np.array_equal(tq7pcx.read(data, mode="index")[1][:16].reshape(-1), np.arange(48))
    with pytest.raises(OSError, match="CMYK"):
        saved(Image.new("CMYK", (2, 2)))


def test_black_and_white_saves_keep_white_white():
    # Pillow's own saver writes a 1-bit file whose two colours are both black.
    im = Image.new("1", (5, 2))
    im.putdata([1, 0, 1, 1, 0, 0, 1, 0, 0, 1])
    data = saved(im)
    assert tq7pcx.info(data)["bits_per_plane"] == 1
    assert np.array_equal(tq7pcx.read(data)[..., 0] == 255, np.asarray(im))
    with Image.open(io.BytesIO(data)) as back:
        assert np.array_equal(np.asarray(back.convert("1")), np.asarray(im))


def test_truncated_files_fail_unless_pillow_is_told_to_take_them(monkeypatch):
    data = pcx_header(bits=8, width=4, height=3, version=3) + literal_lines(bytes([1, 2, 3, 4]))
    with Image.open(io.BytesIO(data)) as im:
        with pytest.raises(OSError, match="truncated"):
            im.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(data)) as im:
        assert np.asarray(im).tolist() == [[1, 2, 3, 4], [0] * 4, [0] * 4]


def test_files_that_are_not_pcx_go_to_other_plugins():
    png = io.BytesIO()
    Image.new("RGB", (2, 2), (1, 2, 3)).save(png, format="PNG")
    with Image.open(png) as im:
        assert im.format == "PNG"
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(b"\n\nnot an image" + bytes(200)))
    with pytest.raises(OSError, match="layout"):
        Image.open(io.BytesIO(pcx_header(bits=3, bytes_per_line=2) + bytes(10)))


def test_dcx_pages_are_frames():
    pages = [photo_like((3, 5, 3)), (np.arange(12).reshape(3, 4) % 16, np.arange(48), "1x4")]
    data = tq7pcx.write_pages(None, pages)
    assert Image.OPEN["DCX"][0] is tq7pcx.pillow.DcxImageFile
    with Image.open(io.BytesIO(data)) as im:
        assert (im.format, im.n_frames, im.is_animated, im.mode) == ("DCX", 2, True, "RGB")
        assert np.array_equal(np.asarray(im), pages[0])
        im.seek(1)
        assert (im.tell(), im.mode, im.size) == (1, "P", (4, 3))
        assert np.array_equal(np.asarray(im), pages[1][0])
        assert im.getpalette()[:48] == list(range(48))
        im.seek(0)
        assert np.array_equal(np.asarray(im), pages[0])
        with pytest.raises(EOFError):
            im.seek(2)


def test_rgba_saves_and_opens_in_4_planes():
    rgba = np.dstack([photo_like((4, 6, 3)), photo_like((4, 6), 5)])
    data = saved(Image.fromarray(rgba))
    assert data == tq7pcx.write(None, rgba)
    with Image.open(io.BytesIO(data)) as im:
        assert im.mode == "RGBA"
        assert np.array_equal(np.asarray(im), rgba)


def test_a_large_file_opens_mapped_as_read_gives_it(tmp_path):
    path = tmp_path / "large.pcx"
    tq7pcx.write(path, photo_like((700, 800, 3)))
    assert path.stat().st_size > 1 << 20
    with Image.open(path) as im:
        assert np.array_equal(np.asarray(im), tq7pcx.read(path))
    with Image.open(path) as im:
        assert im.size == (800, 700)  # closed without a load


def test_save_all_writes_every_frame_as_a_dcx_page():
    first = Image.fromarray(photo_like((3, 5, 3)))
    second = Image.fromarray(photo_like((4, 2), 7)).convert("P")
    out = io.BytesIO()
    first.save(out, format="DCX", save_all=True, append_images=[second])
    pages = tq7pcx.read_pages(out.getvalue(), mode="rgb")
    assert len(pages) == 2
    assert np.array_equal(pages[0], np.asarray(first))
    assert np.array_equal(pages[1], np.asarray(second.convert("RGB")))
    one = io.BytesIO()
    second.save(one, format="DCX")
    assert len(tq7pcx.read_pages(one.getvalue())) == 1
