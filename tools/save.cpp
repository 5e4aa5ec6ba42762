// pcx save: a BMP, PNG or netpbm file read into memory (refused from its first bytes where
// they show it cannot be saved), read into a bitmap block by the image-file library, and
// encoded by the codec with the module's rules, to a file or through memory to standard
// output.
#include <cerrno>
#include <cstring>

#include "commands.h"
#include "conversion.h"
#include "diagnosis.h"
#include "imagefile/image_io.h"
#include "messages.h"
#include "pcx/pcx.h"
#include "printable_name.h"
#include "progress.h"
#include "system.h"

namespace {

constexpr uint64_t kFirstBytes = uint64_t{1} << 16;

// The whole input, or why it is refused: its first bytes are read and looked at before the
// rest.
std::string ReadInput(const std::string& in, const Options& options, Bytes* bytes) {
    Input input;
    if (in == "-") {
        input = StandardInput();
    } else if (const int err = OpenInput(in, &input); err != 0) {
        return ErrnoText(err);
    }
    int err = ReadAll(input, bytes, kFirstBytes);
    ImageHead head;
    ImageError error = ImageError::kNone;
    std::string problem;
    if (err == 0 && bytes->empty()) {
        problem = ImageErrorText(ImageError::kEmpty);
    } else if (err == 0 && !PeekImage(bytes->data(), bytes->size(), &head, &error)) {
        problem = ImageErrorText(error);
    } else if (err == 0) {
        problem = PcxSizeRefusal(head.width, head.height, head.bits);
        if (problem.empty()) {
            problem = PixelLimitRefusal(head.width, head.height, options.maxPixels, "save");
        }
        if (problem.empty() && bytes->size() == kFirstBytes) err = ReadAll(input, bytes);
    }
    CloseInput(&input);
    if (err != 0 && problem.empty()) {
        problem = err == ENOMEM ? NoMemoryText()
                  : in == "-"   ? "cannot read standard input"
                                : "cannot read the file";
    }
    return problem;
}

// The codec's output into the sink, its first failure kept.
int PCX_CALL WriteEncoded(void* context, const void* bytes, size_t size) {
    auto* writer = static_cast<SinkWriter*>(context);
    PutBytes(writer, bytes, size);
    return writer->err != 0;
}

// Encodes the block (its rows turned top-down for the codec) to the sink. PCX_OK, or the
// codec's error with the sink's error number in *err for a failed write.
int Encode(HGLOBAL block, const ByteSink& sink, const std::string& outName, const Options& options,
           int* err) {
    ImageBlockView view{};
    if (!OpenImageBlock(block, &view)) return PCX_EDEPTH;
    // 32-bit bitmaps are saved only with alpha (8 bits in 4 planes, with --alpha).
    if (view.info.biBitCount == 32 && !BlockHasAlpha(view)) {
        CloseImageBlock(&view, false);
        return PCX_EDEPTH;
    }
    pcx_image image{};
    image.width = static_cast<uint32_t>(view.info.biWidth);
    image.height = static_cast<uint32_t>(view.info.biHeight);
    image.format = PCX_FORMAT_PACKED;
    image.bits = view.info.biBitCount;
    image.stride = view.rowBytes;
    image.pixels = view.rows;
    image.palette_entries = static_cast<uint32_t>(view.entries > 256 ? 256 : view.entries);
    for (uint32_t i = 0; i < image.palette_entries; ++i) {
        image.palette[3 * i] = view.table[i].rgbRed;
        image.palette[3 * i + 1] = view.table[i].rgbGreen;
        image.palette[3 * i + 2] = view.table[i].rgbBlue;
    }
    image.hdpi = static_cast<uint16_t>(DotsPerInch(view.info.biXPelsPerMeter));
    image.vdpi = static_cast<uint16_t>(DotsPerInch(view.info.biYPelsPerMeter));
    FlipRows(view);

    ProgressBar bar;
    OpenProgress(&bar, !options.quiet && !options.batch && StderrIsTerminal(),
                 "Saving " + PrintableName(outName));
    pcx_encode_options encode{};
    // The layout every reader opens (16 colours as 1 bit in 4 planes); with --packed the
    // module's (4 bits in 1 plane).
    if (options.packed) {
        encode.rules = PCX_RULES_MODULE;
    } else {
        pcx_choose_layout(&image, 0, &encode.bits_per_plane, &encode.planes);
    }
    encode.progress_fn = ProgressRow;
    encode.progress_context = &bar;
    SinkWriter writer = MakeSinkWriter(sink);
    SetCodecCancels(true);
    int result = pcx_encode(&image, &encode, WriteEncoded, &writer);
    if (result == PCX_OK && !FlushWriter(&writer)) result = PCX_EWRITE;
    CloseProgress(&bar);
    CloseImageBlock(&view, false);
    *err = writer.err;
    return result;
}

// The bit count of a block's header.
int BitsOf(HGLOBAL block) {
    BITMAPINFOHEADER header{};
    const void* bytes = GlobalLock(block);
    if (bytes == nullptr) return 0;
    std::memcpy(&header, bytes, sizeof header);
    GlobalUnlock(block);
    return header.biBitCount;
}

int SaveFile(const std::string& in, const std::string& out, const Options& options) {
    const std::string name = NameOf(in, kStdinName);
    const std::string outName = NameOf(out, kStdoutName);
    if (!options.batch) InstallStopHandlers(PrintableName(outName));
    Bytes bytes;
    std::string problem = ReadInput(in, options, &bytes);
    if (!problem.empty()) return Failed(name, problem);
    OwnedBlock block;
    {
        HGLOBAL decoded = nullptr;
        ImageError error = ImageError::kNone;
        std::string detail;
        if (!DecodeImage(bytes.data(), bytes.size(), options.png, &decoded, &error, &detail)) {
            return Failed(name, ImageErrorText(error, detail));
        }
        block.Reset(decoded);
    }
    bytes = {};
    ImageBlockView view{};
    if (OpenImageBlock(block.Get(), &view)) {
        problem = PcxSizeRefusal(view.info.biWidth, view.info.biHeight, view.info.biBitCount);
        CloseImageBlock(&view, false);
        if (!problem.empty()) return Failed(name, problem);
    }

    // A file is written under a temporary name; standard output gets the whole file at once.
    TempOutput temp;
    Output output;
    std::vector<uint8_t> encoded;
    if (out != "-") {
        if (!PrepareOutput(out, &temp, &problem)) return CannotWrite(outName, problem);
        const int opened = OpenOutputFile(temp.Path(), &output);
        if (opened != 0) return CannotWrite(outName, CreateErrnoText(opened));
    }
    int err = 0;
    const ByteSink sink = out == "-" ? VectorSink(&encoded) : SinkOf(&output);
    const int result = Encode(block.Get(), sink, outName, options, &err);
    const int closed = CloseOutput(&output);
    if (AfterCodec(outName, result, options) != kExitOk) return kExitFailed;
    switch (result) {
        case PCX_OK:
            break;
        case PCX_EDEPTH:
        case PCX_EFORMAT:
            return Failed(name,
                          Format("%d-bit bitmaps cannot be saved as PCX", BitsOf(block.Get())));
        case PCX_EMEM:
            return Failed(name, NoMemoryText());
        case PCX_EWRITE:
            if (err == ENOMEM) return Failed(name, NoMemoryText());
            return CannotWrite(outName, CreateErrnoText(err));
        default:
            return Failed(name, pcx_strerror(result));
    }
    if (closed != 0) return CannotWrite(outName, CreateErrnoText(closed));
    if (out == "-") {
        block.Reset(nullptr);
        const int opened = StandardOutput(&output);
        const int put = opened != 0 ? opened : WriteOutput(output, encoded.data(), encoded.size());
        if (put != 0) return CannotWrite(outName, CreateErrnoText(put));
        return kExitOk;
    }
    return CommitOutput(name, out, &temp, options);
}

}  // namespace

int Save(const std::string& in, const std::string& out, const Options& options) {
    return FailedAlone(in, [&] { return SaveFile(in, out, options); });
}
