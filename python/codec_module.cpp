// tq7pcx._codec: the codec library's describe, decode and encode for Python, over bytes-like
// objects and numpy arrays. The pure-Python package (tq7pcx/__init__.py) gives them their
// public names and argument checks; this file keeps to the library's calls.
//
// - The GIL is released for every decode and encode, so threads decode files side by side.
// - A decoded image is the library's own buffer, handed to numpy with a capsule that frees it:
//   no copy of the pixels is made.
// - Every failure raises: MemoryError for PCX_EMEM, else tq7pcx.PcxError (a ValueError) with
//   the library's text and its code in .code.
// - The library allocates with its own malloc (which backs large images with huge pages); for
//   the tests, every block can come from one counting allocator instead, so that they see
//   that nothing is left held and can fail the Nth allocation (_debug_count_blocks,
//   _debug_live_blocks, _debug_fail_allocation).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <pcx/pcx.h>

#include <atomic>
#include <string>
#include <vector>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "image_convert.h"

namespace py = pybind11;

namespace {

std::atomic<long> g_liveBlocks{0};
// 0: no failure planned; n: the nth allocation from now fails, and every one after it works.
std::atomic<long> g_failCountdown{0};

void* PCX_CALL CountedRealloc(void*, void* block, size_t size) {
    if (size == 0) {
        if (block != nullptr) {
            std::free(block);
            --g_liveBlocks;
        }
        return nullptr;
    }
    long left = g_failCountdown.load();
    while (left > 0 && !g_failCountdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) return nullptr;
    void* moved = std::realloc(block, size);
    if (moved != nullptr && block == nullptr) ++g_liveBlocks;
    return moved;
}

void FreeCounted(void* block) {
    CountedRealloc(nullptr, block, 0);
}

// Off: the library's own malloc, which backs large images with huge pages. On (for the
// tests): the counting allocator.
std::atomic<bool> g_counting{false};

pcx_realloc_fn Allocator() {
    return g_counting ? CountedRealloc : nullptr;
}

// What frees a block from Allocator().
using FreeFn = void (*)(void*);
FreeFn FreeOf(pcx_realloc_fn allocator) {
    return allocator != nullptr ? FreeCounted : pcx_free;
}

PyObject* g_pcxError = nullptr;

[[noreturn]] void RaiseCode(int code) {
    const char* text = pcx_strerror(code);
    if (code == PCX_EMEM) {
        PyErr_SetString(PyExc_MemoryError, text);
        throw py::error_already_set();
    }
    py::object error = py::reinterpret_borrow<py::object>(g_pcxError)(text);
    error.attr("code") = code;
    PyErr_SetObject(g_pcxError, error.ptr());
    throw py::error_already_set();
}

// The bytes of a bytes-like object, held for the call.
struct HeldBytes {
    py::buffer_info info;
    const void* data() const { return info.ptr; }
    size_t size() const { return static_cast<size_t>(info.size * info.itemsize); }
};

HeldBytes HoldBytes(const py::buffer& source) {
    HeldBytes held{source.request()};
    if (held.info.ndim > 1 || (held.info.ndim == 1 && held.info.strides[0] != held.info.itemsize)) {
        throw py::value_error("the data must be contiguous bytes");
    }
    return held;
}

py::dict Describe(const py::buffer& source, int rules) {
    const HeldBytes bytes = HoldBytes(source);
    pcx_options options{};
    options.rules = rules;
    pcx_info info{};
    const int code = pcx_describe(bytes.data(), bytes.size(), &options, &info);
    if (code != PCX_OK) RaiseCode(code);
    py::dict d;
    d["manufacturer"] = info.manufacturer;
    d["version"] = info.version;
    d["encoding"] = info.encoding;
    d["bits_per_plane"] = info.bits_per_plane;
    d["xmin"] = info.xmin;
    d["ymin"] = info.ymin;
    d["xmax"] = info.xmax;
    d["ymax"] = info.ymax;
    d["hdpi"] = info.hdpi;
    d["vdpi"] = info.vdpi;
    d["colormap"] = py::bytes(reinterpret_cast<const char*>(info.colormap), sizeof info.colormap);
    d["reserved"] = info.reserved;
    d["planes"] = info.planes;
    d["bytes_per_line"] = info.bytes_per_line;
    d["palette_info"] = info.palette_info;
    d["hscreen"] = info.hscreen;
    d["vscreen"] = info.vscreen;
    d["width"] = info.width;
    d["height"] = info.height;
    d["bit_count"] = info.bit_count;
    d["row_bytes"] = info.row_bytes;
    d["image_size"] = info.image_size;
    d["problem_code"] = info.problem;
    d["problem"] = info.problem == PCX_OK ? py::object(py::none())
                                          : py::object(py::str(pcx_strerror(info.problem)));
    d["packed_bits"] = info.packed_bits;
    d["palette_entries"] = info.palette_entries;
    d["has_trailer"] = info.has_trailer != 0;
    return d;
}

// Bytes of a decoded row's pixels (the stride may be larger).
size_t RowBytesOf(const pcx_image& image) {
    switch (image.format) {
        case PCX_FORMAT_INDEX:
            return image.width;
        case PCX_FORMAT_RGB8:
            return size_t{image.width} * 3;
        case PCX_FORMAT_RGBA8:
            return size_t{image.width} * 4;
        default:
            return pcx_row_bytes(image.width, PCX_FORMAT_PACKED, static_cast<int32_t>(image.bits));
    }
}

// Decodes the bytes in format; returns (pixels, palette or None, details). pixels is (height,
// width) for indices, (height, width, 3 or 4) for colours and (height, row bytes) for packed
// rows; the palette is (entries, 3).
py::tuple Decode(const py::buffer& source, int format, int rules, uint64_t maxPixels) {
    const HeldBytes bytes = HoldBytes(source);
    pcx_options options{};
    options.format = format;
    options.rules = rules;
    options.max_pixels = maxPixels;
    options.realloc_fn = Allocator();
    pcx_image image{};
    int code;
    {
        py::gil_scoped_release unlocked;
        code = pcx_decode(bytes.data(), bytes.size(), &options, &image);
    }
    if (code != PCX_OK) RaiseCode(code);
    // From here the capsule owns the pixels, on every path.
    py::capsule owner(image.pixels, FreeOf(options.realloc_fn));
    const auto height = static_cast<py::ssize_t>(image.height);
    const auto stride = static_cast<py::ssize_t>(image.stride);
    const auto width = static_cast<py::ssize_t>(image.width);
    py::array pixels;
    if (image.format == PCX_FORMAT_RGB8 || image.format == PCX_FORMAT_RGBA8) {
        const py::ssize_t channels = image.format == PCX_FORMAT_RGB8 ? 3 : 4;
        pixels = py::array_t<uint8_t>({height, width, channels}, {stride, channels, py::ssize_t{1}},
                                      image.pixels, owner);
    } else {
        const auto row = static_cast<py::ssize_t>(RowBytesOf(image));
        pixels = py::array_t<uint8_t>({height, row}, {stride, py::ssize_t{1}}, image.pixels, owner);
    }
    py::object palette = py::none();
    if (image.palette_entries > 0) {
        py::array_t<uint8_t> entries(
            {static_cast<py::ssize_t>(image.palette_entries), py::ssize_t{3}});
        std::memcpy(entries.mutable_data(), image.palette, size_t{image.palette_entries} * 3);
        palette = entries;
    }
    py::dict details;
    details["bits"] = image.bits;
    details["hdpi"] = image.hdpi;
    details["vdpi"] = image.vdpi;
    details["truncated"] = (image.warnings & PCX_WARN_TRUNCATED) != 0;
    details["bw_palette"] = (image.warnings & PCX_WARN_BW_PALETTE) != 0;
    details["rows_whole"] = image.rows_whole;
    return py::make_tuple(pixels, palette, details);
}

using PixelArray = py::array_t<uint8_t, py::array::c_style>;

// One image to encode, as pcx_encode takes it, over an array that outlives it.
struct EncodeJob {
    pcx_image image;
    pcx_encode_options options;
};

// A C-contiguous uint8 array: (height, width) indices with a palette of (entries, 3), or
// (height, width, 3) RGB, or (height, width, 4) RGBA; the layout (bits per plane x planes),
// 0 x 0 for the one every common reader opens.
EncodeJob EncodeJobOf(const PixelArray& pixels, const py::object& palette, int bitsPerPlane,
                      int planes, int hdpi, int vdpi) {
    EncodeJob job{};
    pcx_image& image = job.image;
    if (pixels.ndim() == 2) {
        image.format = PCX_FORMAT_INDEX;
        image.bits = 8;
    } else if (pixels.ndim() == 3 && (pixels.shape(2) == 3 || pixels.shape(2) == 4)) {
        image.format = pixels.shape(2) == 3 ? PCX_FORMAT_RGB8 : PCX_FORMAT_RGBA8;
        image.bits = pixels.shape(2) == 3 ? 24 : 32;
    } else {
        throw py::value_error(
            "pixels must be (height, width) indices or (height, width, 3 or 4) colours");
    }
    if (pixels.shape(0) <= 0 || pixels.shape(1) <= 0 || pixels.shape(0) > UINT32_MAX ||
        pixels.shape(1) > UINT32_MAX) {
        throw py::value_error("the image must have at least one row and one column");
    }
    image.height = static_cast<uint32_t>(pixels.shape(0));
    image.width = static_cast<uint32_t>(pixels.shape(1));
    image.stride = static_cast<size_t>(pixels.strides(0));
    image.pixels = const_cast<unsigned char*>(pixels.data());
    if (!palette.is_none()) {
        const auto entries = palette.cast<PixelArray>();
        if (entries.ndim() != 2 || entries.shape(1) != 3 || entries.shape(0) < 1 ||
            entries.shape(0) > 256) {
            throw py::value_error("the palette must be 1 to 256 entries of red, green, blue");
        }
        image.palette_entries = static_cast<uint32_t>(entries.shape(0));
        std::memcpy(image.palette, entries.data(), size_t{image.palette_entries} * 3);
    }
    image.hdpi = static_cast<uint16_t>(hdpi);
    image.vdpi = static_cast<uint16_t>(vdpi);
    pcx_encode_options& options = job.options;
    options.rules = PCX_RULES_READER;
    options.bits_per_plane = static_cast<uint8_t>(bitsPerPlane);
    options.planes = static_cast<uint8_t>(planes);
    options.hdpi = image.hdpi;
    options.vdpi = image.vdpi;
    options.realloc_fn = Allocator();
    return job;
}

// Picks the layout every common reader opens where none was named.
int ChooseLayout(EncodeJob* job) {
    if (job->options.bits_per_plane != 0 || job->options.planes != 0) return PCX_OK;
    return pcx_choose_layout(&job->image, 0, &job->options.bits_per_plane, &job->options.planes);
}

py::bytes BytesOf(unsigned char* out, size_t size, pcx_realloc_fn allocator) {
    py::capsule owner(out, FreeOf(allocator));  // freed on every path, the copy's failure too
    return py::bytes(reinterpret_cast<const char*>(out), size);
}

// Encodes one image (see EncodeJobOf); returns the file's bytes.
py::bytes Encode(const PixelArray& pixels, const py::object& palette, int bitsPerPlane, int planes,
                 int hdpi, int vdpi) {
    EncodeJob job = EncodeJobOf(pixels, palette, bitsPerPlane, planes, hdpi, vdpi);
    unsigned char* out = nullptr;
    size_t size = 0;
    int code;
    {
        py::gil_scoped_release unlocked;
        code = ChooseLayout(&job);
        if (code == PCX_OK) code = pcx_encode_memory(&job.image, &job.options, &out, &size);
    }
    if (code != PCX_OK) RaiseCode(code);
    return BytesOf(out, size, job.options.realloc_fn);
}

// Encodes pages, each a tuple (pixels, palette, bits per plane, planes, hdpi, vdpi), as one
// DCX file.
py::bytes EncodeDcx(const py::list& pages) {
    std::vector<PixelArray> arrays;  // hold every page's pixels through the call
    std::vector<pcx_image> images;
    std::vector<pcx_encode_options> options;
    for (const py::handle page : pages) {
        const auto fields = page.cast<py::tuple>();
        arrays.push_back(fields[0].cast<PixelArray>());
        EncodeJob job =
            EncodeJobOf(arrays.back(), fields[1], fields[2].cast<int>(), fields[3].cast<int>(),
                        fields[4].cast<int>(), fields[5].cast<int>());
        images.push_back(job.image);
        options.push_back(job.options);
    }
    if (images.empty()) throw py::value_error("a DCX file holds at least one page");
    unsigned char* out = nullptr;
    size_t size = 0;
    int code = PCX_OK;
    {
        py::gil_scoped_release unlocked;
        for (size_t i = 0; i < images.size() && code == PCX_OK; ++i) {
            EncodeJob job{images[i], options[i]};
            code = ChooseLayout(&job);
            options[i] = job.options;
        }
        if (code == PCX_OK) {
            code = pcx_dcx_encode_memory(images.data(), static_cast<uint32_t>(images.size()),
                                         options.data(), &out, &size);
        }
    }
    if (code != PCX_OK) RaiseCode(code);
    return BytesOf(out, size, options[0].realloc_fn);
}

// The number of pages of a DCX file, after the whole table's checks.
uint32_t DcxPages(const py::buffer& source) {
    const HeldBytes bytes = HoldBytes(source);
    uint32_t pages = 0;
    uint32_t badPage = 0;
    const int code = pcx_dcx_pages(bytes.data(), bytes.size(), &pages, &badPage);
    if (code == PCX_EDCX_PAGE) {
        py::object error = py::reinterpret_borrow<py::object>(g_pcxError)(
            std::string(pcx_strerror(code)) + " (page " + std::to_string(badPage + 1) + ")");
        error.attr("code") = code;
        error.attr("page") = badPage;
        PyErr_SetObject(g_pcxError, error.ptr());
        throw py::error_already_set();
    }
    if (code != PCX_OK) RaiseCode(code);
    return pages;
}

// Where page (from 0) lies in a DCX file: (offset, size).
py::tuple DcxPage(const py::buffer& source, uint32_t page) {
    const HeldBytes bytes = HoldBytes(source);
    size_t offset = 0;
    size_t pageSize = 0;
    const int code = pcx_dcx_page(bytes.data(), bytes.size(), page, &offset, &pageSize);
    if (code != PCX_OK) RaiseCode(code);
    return py::make_tuple(offset, pageSize);
}

// A PCX file as a BMP, PNG or netpbm file ("bmp", "png", "pbm", "pgm", "ppm" or "pnm"), with the
// bytes `pcx load` writes.
py::bytes Convert(const py::buffer& source, const std::string& to, int rules, uint64_t maxPixels) {
    const ImageFormat format = FormatFromName(to);
    if (format == ImageFormat::kUnknown || format == ImageFormat::kPcx) {
        throw py::value_error("to must be bmp, png, pbm, pgm, ppm or pnm, not '" + to + "'");
    }
    const HeldBytes bytes = HoldBytes(source);
    pcx_options options{};
    options.rules = rules;
    options.max_pixels = maxPixels;
    options.realloc_fn = Allocator();
    std::vector<uint8_t> out;
    ConvertResult result;
    {
        py::gil_scoped_release unlocked;
        result = ConvertPcx(bytes.data(), bytes.size(), options, format, &out);
    }
    if (result.pcxError != PCX_OK) RaiseCode(result.pcxError);
    if (result.imageError == ImageError::kNoMemory) throw std::bad_alloc();
    if (result.imageError != ImageError::kNone) {
        throw py::value_error(ImageErrorText(result.imageError));
    }
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

}  // namespace

PYBIND11_MODULE(_codec, m) {
    m.doc() = "The PCX codec library (libpcx) for Python; use the tq7pcx package.";
    g_pcxError = PyErr_NewExceptionWithDoc(
        "tq7pcx.PcxError",
        "A file the codec refuses, or an image it cannot encode; .code is the library's code.",
        PyExc_ValueError, nullptr);
    if (g_pcxError == nullptr) throw py::error_already_set();
    m.attr("PcxError") = py::handle(g_pcxError);

    m.def("describe", &Describe, py::arg("data"), py::arg("rules"));
    m.def("decode", &Decode, py::arg("data"), py::arg("format"), py::arg("rules"),
          py::arg("max_pixels"));
    m.def("encode", &Encode, py::arg("pixels"), py::arg("palette"), py::arg("bits_per_plane"),
          py::arg("planes"), py::arg("hdpi"), py::arg("vdpi"));
    m.def("encode_dcx", &EncodeDcx, py::arg("pages"));
    m.def("dcx_pages", &DcxPages, py::arg("data"));
    m.def("dcx_page", &DcxPage, py::arg("data"), py::arg("page"));
    m.def("is_dcx", [](const py::buffer& source) {
        const HeldBytes bytes = HoldBytes(source);
        return pcx_is_dcx(bytes.data(), bytes.size()) != 0;
    });
    m.def("convert", &Convert, py::arg("data"), py::arg("to"), py::arg("rules"),
          py::arg("max_pixels"));
    m.def("strerror", [](int code) { return std::string(pcx_strerror(code)); });
    m.def("version", [] { return std::string(pcx_version()); });
    m.def("forms", [] { return std::string(pcx_forms()); });
    m.def(
        "_debug_count_blocks", [](bool on) { g_counting = on; }, py::arg("on"),
        "Gives the library the counting allocator from now on (on), or its own malloc.");
    m.def(
        "_debug_live_blocks", [] { return g_liveBlocks.load(); },
        "Blocks the library holds from the counting allocator.");
    m.def(
        "_debug_fail_allocation", [](long n) { g_failCountdown = n; }, py::arg("n"),
        "Makes the nth allocation from now fail (0: none).");
    m.def("_debug_pending_failure", [] { return g_failCountdown.load() > 0; });

    m.attr("FORMAT_PACKED") = int{PCX_FORMAT_PACKED};
    m.attr("FORMAT_INDEX") = int{PCX_FORMAT_INDEX};
    m.attr("FORMAT_RGB8") = int{PCX_FORMAT_RGB8};
    m.attr("FORMAT_RGBA8") = int{PCX_FORMAT_RGBA8};
    m.attr("RULES_READER") = int{PCX_RULES_READER};
    m.attr("RULES_MODULE") = int{PCX_RULES_MODULE};
    // The codes of enum pcx_error, as PcxError.code holds them.
    m.attr("EINVAL") = int{PCX_EINVAL};
    m.attr("EMEM") = int{PCX_EMEM};
    m.attr("EEMPTY") = int{PCX_EEMPTY};
    m.attr("ENOT_PCX") = int{PCX_ENOT_PCX};
    m.attr("ESHORT_HEADER") = int{PCX_ESHORT_HEADER};
    m.attr("ENOT_RLE") = int{PCX_ENOT_RLE};
    m.attr("ELAYOUT") = int{PCX_ELAYOUT};
    m.attr("ESIZE") = int{PCX_ESIZE};
    m.attr("ESHORT_LINES") = int{PCX_ESHORT_LINES};
    m.attr("ETOO_LARGE") = int{PCX_ETOO_LARGE};
    m.attr("ENO_PALETTE") = int{PCX_ENO_PALETTE};
    m.attr("EPIXEL_LIMIT") = int{PCX_EPIXEL_LIMIT};
    m.attr("ECANCELLED") = int{PCX_ECANCELLED};
    m.attr("EWRITE") = int{PCX_EWRITE};
    m.attr("EBUFFER") = int{PCX_EBUFFER};
    m.attr("EFORMAT") = int{PCX_EFORMAT};
    m.attr("EDEPTH") = int{PCX_EDEPTH};
    m.attr("ENOT_DCX") = int{PCX_ENOT_DCX};
    m.attr("EDCX_TABLE") = int{PCX_EDCX_TABLE};
    m.attr("EDCX_PAGE") = int{PCX_EDCX_PAGE};
    py::dict codes;
    for (int code = 0; code < PCX_ERROR_COUNT; ++code) codes[py::int_(code)] = pcx_strerror(code);
    m.attr("error_texts") = codes;
}
