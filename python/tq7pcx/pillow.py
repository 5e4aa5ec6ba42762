"""A Pillow plugin: PCX files opened and saved through the codec library.

    import tq7pcx.pillow
    tq7pcx.pillow.register()
    im = Image.open("in.pcx")          # every layout the library reads
    im.save("out.pcx")                  # modes 1, L, P, RGB and RGBA

After register(), Image.open of a PCX or DCX file gives an image of this plugin (the pages of
a DCX file as its frames: seek, tell, n_frames), and Image.save(..., format="PCX") writes
through the library, as does Image.save(..., format="DCX", save_all=True, append_images=[...])
for DCX files of several pages; Pillow's own PCX and DCX code is not used.

Modes: files of 1 to 8 bits open as "P" with the colours the library's reader rules give (a
1-bit file keeps the two colours it names, where Pillow alone shows black and white; one of a
single colour is black and white), 24-bit files as "RGB", files with alpha as "RGBA". info["dpi"] holds the header's resolution. A file whose data ends early
raises OSError on load unless ImageFile.LOAD_TRUNCATED_IMAGES is set (the rows after the
data are then zeros), as with Pillow's own formats.
"""

import mmap

import numpy as np
from PIL import Image, ImageFile, ImagePalette, ImageSequence

import tq7pcx

FORMAT = "PCX"
_DECODER = "tq7pcx"


def _accept(prefix):
    # Byte 10 and a version of the format: a text file that starts with an empty line is not
    # taken for PCX.
    return len(prefix) >= 2 and prefix[0] == 10 and prefix[1] in (0, 2, 3, 4, 5)


class PcxImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "PCX (through libpcx)"

    def _open(self):
        # A large file is mapped, not read, as tq7pcx.read does.
        self._open_bytes(tq7pcx.file_bytes(self.fp))

    def _open_bytes(self, data):
        try:
            header = tq7pcx.info(data)
        except tq7pcx.PcxError as error:
            raise SyntaxError(f"not a PCX file: {error}") from error
        if header["problem"] is not None:
            raise OSError(f"cannot open this PCX file: {header['problem']}")
        if header["packed_bits"] == 24:
            self.mode, decode_mode = "RGB", "rgb"
        elif tq7pcx.has_alpha(header):
            self.mode, decode_mode = "RGBA", "rgba"
        else:
            self.mode, decode_mode = "P", "index"
        self.palette = None
        self._size = (header["width"], header["height"])
        self.info["dpi"] = (header["hdpi"], header["vdpi"])
        # The decoder takes the bytes from here and leaves the palette.
        self._decoded = {"data": data}
        self.tile = [(_DECODER, (0, 0) + self.size, 0, (decode_mode, self._decoded))]

    def load_end(self):
        palette = self._decoded.pop("palette", None)
        if palette is not None:
            self.palette = ImagePalette.raw("RGB", palette.tobytes())


class _Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        mode, decoded = self.args
        data = decoded.pop("data")
        try:
            pixels, palette, details = tq7pcx.decode(data, mode)
        except tq7pcx.PcxError as error:
            raise OSError(f"cannot decode this PCX file: {error}") from error
        finally:
            if isinstance(data, mmap.mmap):
                data.close()
        if details["truncated"] and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(
                f"image file is truncated ({details['rows_whole']} of {self.state.ysize} rows)"
            )
        decoded["palette"] = palette
        self.set_as_raw(pixels, {"index": "P", "rgb": "RGB", "rgba": "RGBA"}[mode])
        return -1, 0


def _accept_dcx(prefix):
    return tq7pcx._codec.is_dcx(bytes(prefix[:4]))


class DcxImageFile(PcxImageFile):
    """A DCX file: its pages are the frames (seek, tell, n_frames)."""

    format = "DCX"
    format_description = "DCX (through libpcx)"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        # Loading lets go of fp; each page's load needs it again, though it reads nothing.
        self._fp = self.fp
        self._dcx = self.fp.read()
        try:
            self._pages = tq7pcx._codec.dcx_pages(self._dcx)
        except tq7pcx.PcxError as error:
            raise OSError(f"cannot open this DCX file: {error}") from error
        self._page = 0
        self._open_page(0)

    def _open_page(self, page):
        offset, size = tq7pcx._codec.dcx_page(self._dcx, page)
        self._page = page
        self._open_bytes(self._dcx[offset : offset + size])

    @property
    def n_frames(self):
        return self._pages

    @property
    def is_animated(self):
        return self._pages > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self.fp = self._fp
        self._open_page(frame)

    def tell(self):
        return self._page


def _page_of(im):
    """An image as tq7pcx.write_pages takes a page: (pixels, palette)."""
    if im.mode in ("1", "L", "RGB", "RGBA"):
        # Black and white as 1 bit, grey levels with a grey palette, RGB as 8 bits in 3 planes,
        # RGBA in 4; each in the layout every common reader opens.
        return np.asarray(im), None
    if im.mode == "P":
        return np.asarray(im), im.getpalette("RGB") or list(range(256)) * 3
    raise OSError(f"cannot write mode {im.mode} as PCX")


def _dpi_of(im):
    return im.encoderinfo.get("dpi", im.info.get("dpi"))


def _save(im, fp, filename):
    pixels, palette = _page_of(im)
    fp.write(tq7pcx.write(None, pixels, palette, dpi=_dpi_of(im)))


def _save_dcx(im, fp, filename):
    # save_all: every frame of im, then of each image in append_images.
    pages = []
    for source in [im] + list(im.encoderinfo.get("append_images", [])):
        for frame in ImageSequence.Iterator(source):
            pages.append(_page_of(frame))
    fp.write(tq7pcx.write_pages(None, pages, dpi=_dpi_of(im)))


def _save_dcx_page(im, fp, filename):
    fp.write(tq7pcx.write_pages(None, [_page_of(im)], dpi=_dpi_of(im)))


def register():
    """Makes Image.open and Image.save use this plugin for PCX files."""
    # Pillow imports its own plugins once, on the first open that its preloaded ones do not
    # recognise; importing them first keeps that from registering its PCX plugin over this one.
    Image.init()
    Image.register_decoder(_DECODER, _Decoder)
    Image.register_open(FORMAT, PcxImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extension(FORMAT, ".pcx")
    Image.register_mime(FORMAT, "image/x-pcx")
    Image.register_open(DcxImageFile.format, DcxImageFile, _accept_dcx)
    Image.register_extension(DcxImageFile.format, ".dcx")
    Image.register_save(DcxImageFile.format, _save_dcx_page)
    Image.register_save_all(DcxImageFile.format, _save_dcx)
