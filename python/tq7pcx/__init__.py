"""PCX images from Python, through the codec library (libpcx).

    import tq7pcx
    tq7pcx.info("in.pcx")                       # the header's fields, size and bits
    rgb = tq7pcx.read("in.pcx")                 # (height, width, 3) uint8
    indices, palette = tq7pcx.read("in.pcx", mode="index")
    tq7pcx.write("out.pcx", rgb)                # or write(None, ...) for the bytes
    pages = tq7pcx.read_pages("fax.dcx")        # a DCX file's pages, decoded as asked for

A source is a path (str or os.PathLike), a bytes-like object holding the whole file, or a
binary file object. Refused files raise PcxError, a ValueError carrying the library's text
(and its code in .code); memory that cannot be had raises MemoryError. Decoding and encoding
run without the GIL, so threads decode files side by side.
"""

import contextlib
import mmap
import os
import secrets
import stat
import warnings
from collections.abc import Sequence

import numpy as np

from . import _codec
from ._codec import PcxError

__all__ = [
    "PcxError",
    "TruncatedWarning",
    "info",
    "read",
    "write",
    "decode",
    "encode",
    "Pages",
    "is_dcx",
    "read_pages",
    "write_pages",
    "version",
    "forms",
]

__version__ = _codec.version()

_RULES = {"reader": _codec.RULES_READER, "module": _codec.RULES_MODULE}
_FORMATS = {
    "index": _codec.FORMAT_INDEX,
    "rgb": _codec.FORMAT_RGB8,
    "rgba": _codec.FORMAT_RGBA8,
    "packed": _codec.FORMAT_PACKED,
}


class TruncatedWarning(UserWarning):
    """The data ended before the last row; the rows after it are zeros."""


def version():
    """The library's version, such as "1.0.0"."""
    return _codec.version()


def forms():
    """The fast forms this process runs, one word per routine group."""
    return _codec.forms()


# Files from this size on are mapped rather than read: a 4000 x 3000 RGB file then decodes in
# a third of the time, without a copy into a fresh buffer.
_MAP_FROM = 1 << 20


def file_bytes(f, mapped=True):
    """The rest of an open binary file from its start; with mapped, a regular file of a MiB or
    more as a read-only mmap (which the caller closes), where the file allows."""
    if mapped:
        try:
            st = os.fstat(f.fileno())
        except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation among them
            st = None
        if st is not None and stat.S_ISREG(st.st_mode) and st.st_size >= _MAP_FROM:
            if f.tell() == 0:
                return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    return f.read()


def _bytes_of(source, mapped=False):
    """The bytes of a source; with mapped, a large regular file as a read-only mmap, which the
    caller closes."""
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            return file_bytes(f, mapped)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source
    if hasattr(source, "read"):
        return source.read()
    raise TypeError(
        f"expected a path, a bytes-like object or a binary file, not {type(source).__name__}"
    )


@contextlib.contextmanager
def _held(source):
    """The bytes of a source for the time of a call, a large file mapped (see read())."""
    data = _bytes_of(source, mapped=True)
    try:
        yield data
    finally:
        if isinstance(data, mmap.mmap):
            data.close()


def _rules_of(rules):
    try:
        return _RULES[rules]
    except KeyError:
        raise ValueError(f"rules must be 'reader' or 'module', not {rules!r}") from None


def info(source, rules="reader"):
    """A dict of the header's fields (manufacturer, version, encoding, bits_per_plane, xmin,
    ymin, xmax, ymax, hdpi, vdpi, colormap, reserved, planes, bytes_per_line, palette_info,
    hscreen, vscreen) and what they make: width, height, bit_count (planes x bits per plane),
    row_bytes and image_size as a packed bitmap holds them, packed_bits, palette_entries and
    has_trailer. problem is None when read() would decode the file, else the library's reason
    (problem_code its code). A source that is no PCX file at all raises PcxError."""
    with _held(source) as data:
        return _codec.describe(data, _rules_of(rules))


def has_alpha(header):
    """Whether a file described by info() carries alpha: 8 bits in 4 planes."""
    return header["planes"] == 4 and header["bits_per_plane"] == 8


def decode(data, mode="auto", rules="reader", max_pixels=0):
    """read() of bytes, without the warning: (pixels, palette or None, details), details a dict
    of bits, hdpi, vdpi, truncated, rows_whole and bw_palette (a 1-bit palette of one colour
    shown black and white, by the reader's rules)."""
    if mode == "auto":
        mode = "rgba" if has_alpha(_codec.describe(data, _rules_of(rules))) else "rgb"
    try:
        fmt = _FORMATS[mode]
    except KeyError:
        raise ValueError(
            f"mode must be 'auto', 'rgb', 'rgba', 'index' or 'packed', not {mode!r}"
        ) from None
    return _codec.decode(data, fmt, _rules_of(rules), int(max_pixels))


def read(source, mode="auto", rules="reader", max_pixels=0):
    """Decodes a PCX file into a numpy uint8 array with rows top-down.

    mode:
      "auto"   (height, width, 4) for a file with alpha (8 bits x 4 planes), else as "rgb"
      "rgb"    (height, width, 3): red, green, blue
      "rgba"   (height, width, 4): alpha 255 unless the file carries alpha
      "index"  a pair (indices, palette): indices (height, width), palette (entries, 3)
               red, green, blue; refused (PcxError) for 24-bit files
      "packed" the file's own packed rows, (height, row bytes), as pcx.h describes them
    max_pixels: width x height above this is refused (0: no limit).

    A path of a large file is mapped into memory for the decode, as Pillow maps raw images:
    another program that truncates the file meanwhile ends the process with SIGBUS. Pass the
    bytes instead (open(path, "rb").read()) where files may change under the reader.

    A file whose data ends early decodes with zeros after the last whole row, with a
    TruncatedWarning (turn it into an error with warnings.simplefilter("error",
    tq7pcx.TruncatedWarning))."""
    with _held(source) as data:
        pixels, palette, details = decode(data, mode, rules, max_pixels)
    if details["truncated"]:
        warnings.warn(
            f"the data ends after {details['rows_whole']} of {pixels.shape[0]} rows;"
            " the rest are zeros",
            TruncatedWarning,
            stacklevel=2,
        )
    if mode == "index":
        return pixels, palette
    return pixels


def _palette_array(palette):
    entries = np.asarray(palette)
    if entries.dtype.kind not in "iub" or entries.size == 0:
        raise ValueError("the palette must hold integers 0 to 255")
    if entries.min() < 0 or entries.max() > 255:
        raise ValueError("palette values must be 0 to 255")
    entries = entries.astype(np.uint8, copy=False).reshape(-1, 3)
    if len(entries) > 256:
        raise ValueError("a palette holds at most 256 entries")
    return np.ascontiguousarray(entries)


def _pixel_array(array):
    pixels = np.asarray(array)
    if pixels.dtype == np.bool_:
        return pixels.astype(np.uint8)
    if pixels.dtype != np.uint8:
        if pixels.dtype.kind not in "iu":
            raise ValueError(f"pixels must be uint8 (or bool, or integers 0 to 255), not {pixels.dtype}")
        if pixels.size and (pixels.min() < 0 or pixels.max() > 255):
            raise ValueError("pixel values must be 0 to 255")
        pixels = pixels.astype(np.uint8)
    return np.ascontiguousarray(pixels)


def _layout_of(layout):
    if layout is None:
        return 0, 0
    if isinstance(layout, str):
        try:
            bits, planes = (int(part) for part in layout.lower().split("x"))
        except ValueError:
            raise ValueError(f"a layout is 'BITSxPLANES' such as '8x3', not {layout!r}") from None
        return bits, planes
    bits, planes = layout
    return int(bits), int(planes)


_GREYS = np.repeat(np.arange(256, dtype=np.uint8), 3).reshape(256, 3)
_BLACK_WHITE = np.array([[0, 0, 0], [255, 255, 255]], dtype=np.uint8)


def _page_fields(array, palette, layout, dpi):
    """What _codec.encode takes for one image: (pixels, palette, bits per plane, planes, hdpi,
    vdpi)."""
    source = np.asarray(array)
    pixels = _pixel_array(source)
    if pixels.ndim == 3 and pixels.shape[2] in (3, 4):
        if palette is not None:
            raise ValueError("an RGB or RGBA image takes no palette")
        entries = None
    elif pixels.ndim == 2:
        if palette is not None:
            entries = _palette_array(palette)
        elif source.dtype == np.bool_:
            entries = _BLACK_WHITE
        else:
            entries = _GREYS
        if pixels.size and int(pixels.max()) >= len(entries):
            raise ValueError(
                f"index {int(pixels.max())} is past the palette's {len(entries)} entries"
            )
    else:
        raise ValueError(
            "pixels must be (height, width) indices or (height, width, 3 or 4) colours, not"
            f" shape {pixels.shape}"
        )
    bits, planes = _layout_of(layout)
    hdpi, vdpi = (0, 0) if dpi is None else (int(round(dpi[0])), int(round(dpi[1])))
    if not (0 <= hdpi <= 65535 and 0 <= vdpi <= 65535):
        raise ValueError("dpi values must be 0 to 65535")
    return pixels, entries, bits, planes, hdpi, vdpi


def encode(array, palette=None, layout=None, dpi=None):
    """The PCX bytes of an image; see write()."""
    return _codec.encode(*_page_fields(array, palette, layout, dpi))


def replace_file(path, data):
    """Writes data to path through a temporary name in the same folder, renamed over path once
    whole: an existing file is replaced only by a whole new one, and keeps its mode."""
    path = os.path.realpath(os.fspath(path))
    folder, name = os.path.split(path)
    temporary = os.path.join(folder, f".{name}.{secrets.token_hex(6)}.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            try:
                os.fchmod(f.fileno(), os.stat(path).st_mode & 0o7777)
            except FileNotFoundError:
                pass
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def write(path, array, palette=None, layout=None, dpi=None):
    """Encodes an image as PCX; writes it to path, or returns its bytes when path is None.

    array (numpy or anything numpy takes, uint8 or integers 0 to 255):
      (height, width, 3) RGB, written 8 bits x 3 planes;
      (height, width, 4) RGBA, written 8 bits x 4 planes;
      (height, width) indices into palette ((entries, 3) or a flat red, green, blue list of up
        to 256 entries);
      (height, width) bool: black and white;
      (height, width) without a palette: grey levels, with a grey palette.
    layout: (bits_per_plane, planes) or a name such as "4x1": one of 1x1, 1x2, 1x3, 1x4, 4x1,
      8x1 for indices, 8x3 for RGB, 8x4 for RGBA. None: the layout every common reader opens,
      by the highest index used: 2 colours as 1x1, up to 16 as 1x4, more as 8x1 with the
      256-colour trailer.
    dpi: (horizontal, vertical) resolution for the header.
    A file is written under a temporary name and renamed over path once whole."""
    data = encode(array, palette, layout, dpi)
    if path is None:
        return data
    replace_file(path, data)
    return None


class Pages(Sequence):
    """The pages of a DCX file, decoded one at a time as they are asked for: pages[i] is what
    read() gives for page i (a pair for mode "index"); pages.info(i) what info() gives."""

    def __init__(self, data, mode="auto", rules="reader", max_pixels=0):
        self._data = data
        self._mode = mode
        self._rules = rules
        self._max_pixels = max_pixels
        self._count = _codec.dcx_pages(data)

    def __len__(self):
        return self._count

    def _page_bytes(self, i):
        if not -self._count <= i < self._count:
            raise IndexError("page index out of range")
        offset, size = _codec.dcx_page(self._data, i % self._count)
        return memoryview(self._data)[offset : offset + size]

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(self._count))]
        pixels, palette, details = decode(
            self._page_bytes(i), self._mode, self._rules, self._max_pixels
        )
        if details["truncated"]:
            warnings.warn(
                f"page {i}: the data ends after {details['rows_whole']} of"
                f" {pixels.shape[0]} rows; the rest are zeros",
                TruncatedWarning,
                stacklevel=2,
            )
        return (pixels, palette) if self._mode == "index" else pixels

    def info(self, i):
        return _codec.describe(self._page_bytes(i), _rules_of(self._rules))


def is_dcx(source):
    """Whether the source starts with the DCX magic number."""
    with _held(source) as data:
        return _codec.is_dcx(data)


def read_pages(source, mode="auto", rules="reader", max_pixels=0):
    """The pages of a DCX file (up to 1023 PCX images) as a sequence (Pages), each decoded
    when it is asked for, as read() decodes a file. A file whose page table is damaged raises
    PcxError (for a bad page, its .page is the page counted from 0)."""
    data = _bytes_of(source)
    if not isinstance(data, bytes):
        data = bytes(data)
    return Pages(data, mode, rules, max_pixels)


def write_pages(path, pages, dpi=None):
    """Encodes images as the pages of one DCX file; writes it to path, or returns its bytes
    when path is None. Each page is an array, or a tuple (array, palette) or (array, palette,
    layout), taken as write() takes them."""
    fields = []
    for page in pages:
        if not isinstance(page, tuple):
            page = (page,)
        array, palette, layout = page + (None,) * (3 - len(page))
        fields.append(_page_fields(array, palette, layout, dpi))
    data = _codec.encode_dcx(fields)
    if path is None:
        return data
    replace_file(path, data)
    return None
