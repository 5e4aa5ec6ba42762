// DCX files in the tool, through the codec library's DCX functions and the reader's rules.
#include "dcx.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "commands.h"
#include "conversion.h"
#include "header_text.h"
#include "help.h"
#include "imagefile/image_io.h"
#include "messages.h"
#include "printable_name.h"
#include "system.h"

namespace {

// The whole of a file, or why it cannot be read.
std::string ReadWhole(const std::string& path, Bytes* bytes) {
    Input input;
    // An empty string stands for success here and in ReadDcx. Input that did not open is not
    // closed.
    if (const int err = OpenInput(path, &input); err != 0) return ErrnoText(err);
    const int err = ReadAll(input, bytes);
    CloseInput(&input);
    // Memory running out is given the tool's own wording in place of the system's text for ENOMEM.
    if (err == ENOMEM) return NoMemoryText();
    return err != 0 ? ErrnoText(err) : "";
}

// Why a DCX table is refused, in words, naming the page (counted from 1).
std::string TableRefusal(int code, uint32_t badPage) {
    // The codec counts pages from 0, so a bad page 2 is reported as page 3. Other codes concern no
    // single page and get the plain text.
    if (code == PCX_EDCX_PAGE) return Format("%s (page %u)", pcx_strerror(code), badPage + 1);
    return pcx_strerror(code);
}

// A whole DCX file and its page count, or why it cannot be read or its table is refused.
std::string ReadDcx(const std::string& path, Bytes* bytes, uint32_t* pages) {
    std::string problem = ReadWhole(path, bytes);
    uint32_t bad = 0;
    // The table is checked only when the bytes arrived. Callers must look at the returned text
    // before they use the page count.
    if (problem.empty()) {
        const int table = pcx_dcx_pages(bytes->data(), bytes->size(), pages, &bad);
        if (table != PCX_OK) problem = TableRefusal(table, bad);
    }
    return problem;
}

// The reader's rules, the tool's pixel limit, and a format.
pcx_options ReaderOptions(int format, const Options& options) {
    // Options not set here stay zero. Describing and decoding both take theirs from this function,
    // so a page is judged by the same rules and pixel limit in both.
    pcx_options o{};
    o.format = format;
    o.rules = PCX_RULES_READER;
    o.max_pixels = static_cast<uint64_t>(options.maxPixels);
    return o;
}

// The pages asked for: every page, or the one --page names; false with the line printed
// when it is beyond the file's.
bool PagesAsked(const std::string& name, uint32_t pages, const Options& options, uint32_t* first,
                uint32_t* last) {
    // Page 0 stands for all pages. The result is a half-open range counted from 0: of 5 pages,
    // page 3 gives first 2 and last 3, no page given gives 0 and 5, and page 6 is refused.
    if (options.page > pages) {
        Failed(name, Format("no page %u (the file has %u)", options.page, pages));
        return false;
    }
    *first = options.page == 0 ? 0 : options.page - 1;
    *last = options.page == 0 ? pages : options.page;
    return true;
}

// One page's description: the values `pcx info` prints and every header field.
void PrintPage(const std::string& name, uint32_t page, const pcx_info& h, const Options& options) {
    // A page that cannot be loaded is still described; the reason is added at the end of its
    // fields.
    const std::string problem = h.problem == PCX_OK ? "" : pcx_strerror(h.problem);
    // Each page is a complete JSON object on a line of its own, so the output can be read line by
    // line.
    if (options.json) {
        std::printf(
            "{\"File\": %s, \"Page\": %u, \"BitCount\": %d, \"XDpi\": %d, \"YDpi\": %d, "
            "\"Width\": %d, \"Height\": %d, \"RowBytes\": %d, \"ImageSize\": %d, %s, "
            "\"Palette256\": %s%s}\n",
            JsonString(name).c_str(), page + 1, int(h.bit_count), int(h.hdpi), int(h.vdpi),
            int(h.width), int(h.height), int(h.row_bytes), int(h.image_size),
            HeaderFieldsText(h, true).c_str(), h.has_trailer ? "true" : "false",
            problem.empty() ? "" : (", \"CannotBeLoaded\": " + JsonString(problem)).c_str());
        return;
    }
    std::printf("Page: %u\n", page + 1);
    std::printf(
        "BitCount: %d\nXDpi: %d\nYDpi: %d\nWidth: %d\nHeight: %d\nRowBytes: %d\nImageSize: %d\n%s",
        int(h.bit_count), int(h.hdpi), int(h.vdpi), int(h.width), int(h.height), int(h.row_bytes),
        int(h.image_size), HeaderFieldsText(h, false).c_str());
    if (!problem.empty()) std::printf("Cannot be loaded: %s\n", problem.c_str());
}

// A PCX image (the file name, and what prefixes its problems: "page N: " for a DCX page)
// decoded by the reader's
// rules into a new bitmap block of its packed rows (top-down, as the codec gives them; 8 bits
// in 4 planes as 32-bit BGRA). Null with the reason on failure (empty when the line is
// printed already).
HGLOBAL DecodePage(const uint8_t* data, size_t size, const std::string& name,
                   const std::string& what, const Options& options, std::string* problem) {
    // The header is examined before anything is allocated, then a block of that size is made and
    // the codec decodes straight into it. On failure the block is given up and null returned; on
    // success the caller owns the handle.
    pcx_info info;
    const pcx_options packed = ReaderOptions(PCX_FORMAT_PACKED, options);
    int code = pcx_describe(data, size, &packed, &info);
    // Describing can succeed for an image that still cannot be decoded, and info.problem then says
    // why. Both cases end in the same message.
    if (code == PCX_OK) code = info.problem;
    if (code != PCX_OK) {
        *problem = Format("%s%s", what.c_str(), pcx_strerror(code));
        return nullptr;
    }
    ImageBlockView view{};
    // The packed depth decides the block's format, so the rows the codec writes need no conversion
    // afterwards.
    const ImageError made =
        CreateImageBlock(info.width, info.height, info.packed_bits, &view, true);
    if (made != ImageError::kNone) {
        *problem = made == ImageError::kNoMemory ? NoMemoryText() : pcx_strerror(PCX_ETOO_LARGE);
        return nullptr;
    }
    // PCX holds dots per inch and the bitmap header pixels per metre; 300 dpi becomes 11811.
    SetImageResolution(&view, PelsPerMetre(info.hdpi), PelsPerMetre(info.vdpi));
    const pcx_options decode = ReaderOptions(PCX_FORMAT_PACKED, options);
    pcx_image image{};
    // The codec is told the full size of the row area and the block's own stride, so its rows land
    // at the padding the bitmap expects. The height is widened first to do the product in size_t.
    code = pcx_decode_into(data, size, &decode, view.rows,
                           view.rowBytes * static_cast<size_t>(info.height), view.rowBytes, &image);
    // For messages the prefix loses its last two characters, the colon and the space: "page 3: "
    // with scan.dcx becomes "scan.dcx, page 3".
    const std::string page = what.empty() ? name : name + ", " + what.substr(0, what.size() - 2);
    // The warnings are looked at only after a successful decode. DamagedRefused prints its own
    // line when it refuses, so the problem stays empty and callers know not to print a second one.
    if (code != PCX_OK || DamagedRefused(page, image, options)) {
        *problem = code == PCX_OK ? "" : what + pcx_strerror(code);
        CloseImageBlock(&view, true);
        return nullptr;
    }
    // The codec's palette is red, green, blue in bytes, while RGBQUAD starts with blue. Entry 2 is
    // taken from bytes 6, 7 and 8.
    for (int32_t i = 0; i < view.entries && i < 256; ++i) {
        const unsigned char* rgb = image.palette + 3 * i;
        view.table[i] = RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
    // The handle is taken out before the view is closed; false leaves the block alive for the
    // caller.
    const HGLOBAL block = view.handle;
    CloseImageBlock(&view, false);
    return block;
}

// Page p of a DCX file whose table has been checked, decoded as DecodePage does.
HGLOBAL DecodeDcxPage(const Bytes& file, uint32_t p, const std::string& name,
                      const Options& options, std::string* problem) {
    size_t offset = 0, size = 0;
    // The result is not examined because the table was accepted beforehand, so p must be below the
    // page count that check returned.
    pcx_dcx_page(file.data(), file.size(), p, &offset, &size);
    return DecodePage(file.data() + offset, size, name, Format("page %u: ", p + 1), options,
                      problem);
}

// OUT with -N before its extension: page.png -> page-3.png.
std::string PageName(const std::string& out, uint32_t page) {
    const size_t slash = out.find_last_of("/\\");
    const size_t dot = out.find_last_of('.');
    // A dot counts only after the last slash, so a dotted directory is left alone: with index 2,
    // out.d/page becomes out.d/page-3.
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string number = Format("-%u", page + 1);
    return hasDot ? out.substr(0, dot) + number + out.substr(dot) : out + number;
}

// Writes a block to out in the format through a temporary, committed when whole.
int WriteBlock(HGLOBAL block, const std::string& name, const std::string& out, ImageFormat format,
               const Options& options) {
    TempOutput temp;
    std::string problem;
    // Standard output is written directly, with no temporary and no commit.
    if (out != "-" && !PrepareOutput(out, &temp, &problem)) return CannotWrite(out, problem);
    Output output;
    const int opened = out == "-" ? StandardOutput(&output) : OpenOutputFile(temp.Path(), &output);
    if (opened != 0) return CannotWrite(NameOf(out, kStdoutName), CreateErrnoText(opened));
    ImageError error = ImageError::kNone;
    const bool written = EncodeImage(SinkOf(&output), block, format, &error);
    // Saved at once, because closing the output may overwrite errno.
    const int err = errno;
    const int closed = CloseOutput(&output);
    // A failed write is blamed on the output and its errno, any other encoding error on the
    // input's name.
    if (!written && error == ImageError::kWriteFailed)
        return CannotWrite(out, CreateErrnoText(err));
    if (!written) return Failed(name, ImageErrorText(error));
    // A failed close means the data may not have been stored, so the temporary is not committed.
    if (closed != 0) return CannotWrite(out, CreateErrnoText(closed));
    return CommitOutput(name, out, &temp, options);
}

// The image a bitmap block holds, for the codec: its rows turned top-down, its palette and
// resolution, with the layout every reader opens in *encode. The view stays open.
int ImageOfBlock(HGLOBAL block, const Options& options, ImageBlockView* view, pcx_image* image,
                 pcx_encode_options* encode) {
    // The view is left open only when PCX_OK is returned; each failure after this line closes it.
    // DcxBuild relies on this when it counts the views it has to close.
    if (!OpenImageBlock(block, view)) return PCX_EDEPTH;
    // A 32-bit block with alpha (an 8 x 4 page) stays 8 x 4; other 32-bit bitmaps are not saved.
    if (view->info.biBitCount == 32 && !BlockHasAlpha(*view)) {
        CloseImageBlock(view, false);
        return PCX_EDEPTH;
    }
    *image = pcx_image{};
    *encode = pcx_encode_options{};
    image->width = static_cast<uint32_t>(view->info.biWidth);
    image->height = static_cast<uint32_t>(view->info.biHeight);
    image->format = PCX_FORMAT_PACKED;
    image->bits = view->info.biBitCount;
    image->stride = view->rowBytes;
    // Points into the block and copies nothing, so both block and view must outlive the encoding.
    image->pixels = view->rows;
    // The codec image holds at most 256 colours, so a longer table is cut.
    image->palette_entries = static_cast<uint32_t>(view->entries > 256 ? 256 : view->entries);
    for (uint32_t i = 0; i < image->palette_entries; ++i) {
        image->palette[3 * i] = view->table[i].rgbRed;
        image->palette[3 * i + 1] = view->table[i].rgbGreen;
        image->palette[3 * i + 2] = view->table[i].rgbBlue;
    }
    image->hdpi = static_cast<uint16_t>(DotsPerInch(view->info.biXPelsPerMeter));
    image->vdpi = static_cast<uint16_t>(DotsPerInch(view->info.biYPelsPerMeter));
    // The rows are turned in the block itself, which no longer matches its header's row order
    // afterwards. Blocks from DecodePage are top-down already and are left as they are.
    if (!view->topDown) FlipRows(*view);
    // Chosen last, when the image is fully described. The packed option asks for the packed
    // layout; 0 leaves the choice to the codec.
    const int chosen = pcx_choose_layout(image, options.packed ? PCX_LAYOUT_PACKED : 0,
                                         &encode->bits_per_plane, &encode->planes);
    if (chosen != PCX_OK) CloseImageBlock(view, false);
    return chosen;
}

// The pages one input gives, as bitmap blocks added to *blocks: a PCX file one, a DCX file
// each of its pages, an image of another format one. False with the line printed when it
// fails.
bool PagesOf(const std::string& in, const Options& options,
             std::vector<std::unique_ptr<OwnedBlock>>* blocks) {
    const std::string name = NameOf(in, kStdinName);
    Bytes bytes;
    std::string problem = ReadWhole(in, &bytes);
    uint32_t pages = 0, bad = 0;
    std::vector<HGLOBAL> got;
    if (!problem.empty()) {
        // Said below.
    } else if (pcx_is_dcx(bytes.data(), bytes.size())) {
        const int table = pcx_dcx_pages(bytes.data(), bytes.size(), &pages, &bad);
        if (table != PCX_OK) problem = TableRefusal(table, bad);
        // A refused table leaves a problem set, so the loop is not entered. A page that fails with
        // a reason ends it.
        for (uint32_t p = 0; p < pages && problem.empty(); ++p) {
            const HGLOBAL block = DecodeDcxPage(bytes, p, name, options, &problem);
            if (block != nullptr) got.push_back(block);
        }
    } else if (DetectImageFormat(bytes.data(), bytes.size()) == ImageFormat::kPcx) {
        const HGLOBAL block = DecodePage(bytes.data(), bytes.size(), name, "", options, &problem);
        if (block != nullptr) got.push_back(block);
    } else {
        HGLOBAL block = nullptr;
        ImageError error = ImageError::kNone;
        std::string detail;
        if (DecodeImage(bytes.data(), bytes.size(), options.png, &block, &error, &detail)) {
            got.push_back(block);
        } else {
            problem = ImageErrorText(error, detail);
        }
    }
    // Ownership passes to the caller's list before the problem is looked at, so pages decoded
    // ahead of a failure are released with that list.
    for (HGLOBAL block : got) blocks->push_back(std::make_unique<OwnedBlock>(block));
    if (!problem.empty()) {
        Failed(name, problem);
        return false;
    }
    return !got.empty();
}

}  // namespace

bool IsDcxFile(const std::string& path) {
    // Standard input is not probed, since bytes read for a look might not be there for the real
    // read.
    if (path == "-") return false;
    Input input;
    if (OpenInput(path, &input) != 0) return false;
    uint8_t magic[4] = {};
    size_t got = 0;
    const int err = ReadInputAt(input, 0, magic, sizeof magic, &got);
    CloseInput(&input);
    // Fewer than 4 bytes may have arrived, so the actual count is passed on. A file that cannot be
    // read counts as not DCX, and no line is printed here.
    return err == 0 && pcx_is_dcx(magic, got) != 0;
}

bool DamagedRefused(const std::string& name, const pcx_image& image, const Options& options) {
    // This is only a warning and never refuses the image; the truncation test still follows.
    if ((image.warnings & PCX_WARN_BW_PALETTE) != 0) {
        Report(PrintableName(name) +
               ": warning: the two colours of the 1-bit palette are one "
               "colour: shown black and white");
    }
    if ((image.warnings & PCX_WARN_TRUNCATED) == 0) return false;
    // Truncated data is refused only under --strict. Otherwise the line is a warning and the
    // caller goes on with the rows that were decoded.
    if (options.strict) {
        Failed(name, Format("damaged: the data ends in row %u of %u (refused with --strict)",
                            image.rows_whole, image.height));
        return true;
    }
    Report(PrintableName(name) + Format(": warning: damaged: the data ends in row %u of %u; the "
                                        "rows after it are black",
                                        image.rows_whole, image.height));
    return false;
}

bool DcxInfo(const std::string& file, const Options& options, bool named) {
    const std::string name = NameOf(file, kStdinName);
    Bytes bytes;
    uint32_t pages = 0;
    const std::string problem = ReadDcx(file, &bytes, &pages);
    if (!problem.empty()) {
        // With JSON the failure also appears among the descriptions on standard output, so a
        // program reading them finds an entry for this file too.
        if (options.json) {
            std::printf("{\"File\": %s, \"Error\": %s}\n", JsonString(name).c_str(),
                        JsonString(problem).c_str());
        }
        Failed(name, problem);
        return false;
    }
    uint32_t first = 0, last = 0;
    if (!PagesAsked(name, pages, options, &first, &last)) return false;
    if (named && !options.json) std::printf("File: %s\n", PrintableName(name).c_str());
    if (!options.json) std::printf("Pages: %u\n", pages);
    const pcx_options rules = ReaderOptions(PCX_FORMAT_PACKED, options);
    for (uint32_t p = first; p < last; ++p) {
        pcx_info info;
        const int described = pcx_dcx_describe(bytes.data(), bytes.size(), p, &rules, &info);
        // An error from describing is shown the same way as a problem found in the page's header,
        // and the remaining pages are still printed.
        if (described != PCX_OK) info.problem = described;
        PrintPage(name, p, info, options);
    }
    // A page that cannot be loaded does not make this false; an unreadable file, a refused table
    // or a page number that is too high does.
    return true;
}

int DcxLoad(const std::string& in, const std::string& out, const Options& options) {
    const std::string name = NameOf(in, kStdinName);
    Bytes bytes;
    uint32_t pages = 0;
    std::string problem = ReadDcx(in, &bytes, &pages);
    if (!problem.empty()) return Failed(name, problem);
    uint32_t first = 0, last = 0;
    if (!PagesAsked(name, pages, options, &first, &last)) return kExitFailed;
    // Standard output takes one page.
    const bool toStdout = out == "-";
    // Several images one after another on one stream could not be told apart, so more than one
    // page is refused before any decoding.
    if (toStdout && last - first > 1) {
        return Failed(name,
                      Format("%u pages: give --page N to write one to standard output", pages));
    }
    // Every page is read before any is written.
    std::vector<std::unique_ptr<OwnedBlock>> blocks;
    for (uint32_t p = first; p < last; ++p) {
        const HGLOBAL block = DecodeDcxPage(bytes, p, name, options, &problem);
        // An empty problem means the line has been printed already. Pages decoded so far are freed
        // with the list.
        if (block == nullptr) return problem.empty() ? kExitFailed : Failed(name, problem);
        blocks.push_back(std::make_unique<OwnedBlock>(block));
    }
    // The bitmaps hold all that is needed from here on, so the file's bytes are let go before
    // encoding takes more memory.
    bytes = Bytes{};
    const ImageFormat format =
        options.to != ImageFormat::kUnknown ? options.to : FormatFromExtension(out);
    for (uint32_t p = first; p < last; ++p) {
        // A page picked with --page keeps the name as given. Otherwise each page is numbered, even
        // in a file of one: page.png becomes page-1.png.
        const std::string target = options.page != 0 || toStdout ? out : PageName(out, p);
        const int written =
            WriteBlock(blocks[p - first]->Get(), name, target,
                       format == ImageFormat::kUnknown ? ImageFormat::kBmp : format, options);
        // Pages committed before the failure stay on disk; only the failing one and those after it
        // are missing.
        if (written != kExitOk) return written;
    }
    return kExitOk;
}

int DcxBuild(const std::vector<std::string>& files, const Options& options) {
    if (files.size() < 2) return Usage("pcx dcx needs OUT.dcx and at least one input");
    const std::string& out = files[0];
    std::vector<std::unique_ptr<OwnedBlock>> blocks;
    for (size_t i = 1; i < files.size(); ++i) {
        // Pages are added in the order of the inputs, and that is their order in the DCX file. One
        // bad input ends the build before an output is created.
        if (!PagesOf(files[i], options, &blocks)) return kExitFailed;
    }
    // Known only now, because one input may itself be a DCX file that brings many pages.
    if (blocks.size() > PCX_DCX_MAX_PAGES) {
        return Failed(out, Format("%u pages: a DCX file holds at most %u",
                                  static_cast<unsigned>(blocks.size()), PCX_DCX_MAX_PAGES));
    }
    // Three parallel arrays, where index i means the same page in each. They are sized once, since
    // the encoder takes images and layouts as contiguous arrays.
    std::vector<ImageBlockView> views(blocks.size());
    std::vector<pcx_image> images(blocks.size());
    std::vector<pcx_encode_options> layouts(blocks.size());
    size_t opened = 0;
    int result = PCX_OK;
    while (opened < blocks.size() && result == PCX_OK) {
        result = ImageOfBlock(blocks[opened]->Get(), options, &views[opened], &images[opened],
                              &layouts[opened]);
        // Counts only views that are really open; the one that failed has been closed by
        // ImageOfBlock.
        if (result == PCX_OK) ++opened;
    }
    unsigned char* dcx = nullptr;
    size_t size = 0;
    if (result == PCX_OK) {
        result = pcx_dcx_encode_memory(images.data(), static_cast<uint32_t>(images.size()),
                                       layouts.data(), &dcx, &size);
    }
    // Not before this point: until the encoder returns, the images point into the rows of these
    // views.
    for (size_t i = 0; i < opened; ++i) CloseImageBlock(&views[i], false);
    // The encoded file is now separate memory, so the bitmaps are freed before it is written.
    blocks.clear();
    if (result != PCX_OK) return Failed(out, pcx_strerror(result));
    // The buffer came from the codec and has to go back through pcx_free, which this does on each
    // of the returns below.
    const std::unique_ptr<unsigned char, void (*)(void*)> held(dcx, pcx_free);
    TempOutput temp;
    std::string problem;
    // The output is touched only once the whole file has been encoded, so a failed build leaves an
    // existing one as it was.
    if (!PrepareOutput(out, &temp, &problem)) return CannotWrite(out, problem);
    Output output;
    if (const int err = OpenOutputFile(temp.Path(), &output); err != 0) {
        return CannotWrite(out, CreateErrnoText(err));
    }
    const int written = WriteOutput(output, dcx, size);
    // Closed even after a failed write. If both fail, the write's error is reported, as it came
    // first.
    const int closed = CloseOutput(&output);
    if (written != 0 || closed != 0) {
        return CannotWrite(out, CreateErrnoText(written != 0 ? written : closed));
    }
    return CommitOutput(out, out, &temp, options);
}
