// pcx load: a PCX file read into memory, decoded by the codec into a bitmap block, and
// written as BMP, PNG or netpbm by the image-file library.
#include <cerrno>

#include "commands.h"
#include "conversion.h"
#include "dcx.h"
#include "diagnosis.h"
#include "imagefile/image_io.h"
#include "messages.h"
#include "pcx/pcx_header.h"
#include "pcx_input.h"
#include "printable_name.h"
#include "progress.h"
#include "system.h"

namespace {

// The whole input, or why it is refused: from its header and the pixel limit before the rest
// is read, then from the whole file by the codec's rules.
std::string ReadInput(const std::string& in, const Options& options, PcxInput* pcx) {
    Input input;
    const int opened = OpenPcxInput(in, &input);
    if (opened != 0) return ErrnoText(opened);
    int err = ReadPcxHead(input, pcx, false);
    std::string problem = err != 0 ? ErrnoText(err) : HeaderRefusal(*pcx);
    if (problem.empty()) {
        problem = PixelLimitRefusal(pcx->info.width, pcx->info.height, options.maxPixels, "load");
    }
    if (problem.empty() && pcx->fileSize > PCX_MAX_FILE_BYTES) {
        problem = FileTooLargeRefusal(pcx->fileSize);
    }
    // What the header alone shows (not a missing trailer: the end is not read yet).
    if (problem.empty() && pcx->info.problem != PCX_ENO_PALETTE) {
        problem = LoadRefusal(*pcx, pcx->info.problem);
    }
    if (problem.empty()) {
        err = ReadPcxRest(input, pcx);
        if (err == EFBIG)
            problem = FileTooLargeRefusal(pcx->fileSize);
        else if (err != 0)
            problem = ErrnoText(err);
    }
    CloseInput(&input);
    if (!problem.empty()) return problem;
    pcx_options rules{};
    rules.rules = kPcxRules;
    rules.max_pixels = static_cast<uint64_t>(options.maxPixels);
    pcx_describe(pcx->bytes.data(), pcx->bytes.size(), &rules, &pcx->info);
    return LoadRefusal(*pcx, pcx->info.problem);
}

// Decodes the file into a new block; null with the reason (or "cancelled") on failure.
HGLOBAL Decode(const PcxInput& pcx, const std::string& name, const Options& options,
               std::string* problem) {
    const pcx_info& info = pcx.info;
    ImageBlockView view{};
    // Top-down, as the codec gives the rows; 8 bits in 4 planes as 32-bit BGRA rows.
    const ImageError made =
        CreateImageBlock(info.width, info.height, info.packed_bits, &view, true);
    if (made != ImageError::kNone) {
        *problem =
            made == ImageError::kNoMemory ? NoMemoryText() : LoadRefusal(pcx, PCX_ETOO_LARGE);
        return nullptr;
    }
    SetImageResolution(&view, PelsPerMetre(info.hdpi), PelsPerMetre(info.vdpi));
    ProgressBar bar;
    OpenProgress(&bar, !options.quiet && !options.batch && StderrIsTerminal(),
                 "Loading " + PrintableName(name));
    pcx_options decode{};
    decode.format = PCX_FORMAT_PACKED;
    decode.rules = kPcxRules;
    decode.max_pixels = static_cast<uint64_t>(options.maxPixels);
    decode.progress_fn = ProgressRow;
    decode.progress_context = &bar;
    pcx_image image{};
    SetCodecCancels(true);
    const int decoded =
        pcx_decode_into(pcx.bytes.data(), pcx.bytes.size(), &decode, view.rows,
                        view.rowBytes * static_cast<size_t>(info.height), view.rowBytes, &image);
    CloseProgress(&bar);
    const HGLOBAL block = view.handle;
    if (AfterCodec(name, decoded, options) != kExitOk || decoded != PCX_OK) {
        if (decoded != PCX_ECANCELLED)
            *problem = decoded == PCX_EMEM ? NoMemoryText() : LoadRefusal(pcx, decoded);
        CloseImageBlock(&view, true);
        return nullptr;
    }
    if (DamagedRefused(name, image, options)) {
        CloseImageBlock(&view, true);
        return nullptr;
    }
    for (int32_t i = 0; i < view.entries; ++i) {
        const unsigned char* rgb = image.palette + 3 * i;
        view.table[i] = RGBQUAD{rgb[2], rgb[1], rgb[0], 0};
    }
    CloseImageBlock(&view, false);
    return block;
}

// Writes the block in the format to the temporary output, or to standard output for "-".
int WriteLoaded(HGLOBAL block, const std::string& in, const std::string& out, ImageFormat format,
                const TempOutput& temp) {
    const std::string name = NameOf(out, kStdoutName);
    Output output;
    const int opened = out == "-" ? StandardOutput(&output) : OpenOutputFile(temp.Path(), &output);
    if (opened != 0) return CannotWrite(name, CreateErrnoText(opened));
    ImageError error = ImageError::kNone;
    const bool written = EncodeImage(SinkOf(&output), block, format, &error);
    const int err = errno;
    const int closed = CloseOutput(&output);
    if (!written && error == ImageError::kWriteFailed) {
        return CannotWrite(name, CreateErrnoText(err));
    }
    if (!written) return Failed(NameOf(in, kStdinName), ImageErrorText(error));
    if (closed != 0) return CannotWrite(name, CreateErrnoText(closed));
    return kExitOk;
}

int LoadFile(const std::string& in, const std::string& out, const Options& options) {
    const std::string name = NameOf(in, kStdinName);
    if (!options.batch) InstallStopHandlers(PrintableName(name));
    PcxInput pcx;
    std::string problem = ReadInput(in, options, &pcx);
    if (!problem.empty()) return Failed(name, problem);
    TempOutput temp;
    if (out != "-" && !PrepareOutput(out, &temp, &problem)) return CannotWrite(out, problem);
    OwnedBlock block(Decode(pcx, name, options, &problem));
    if (block.Get() == nullptr) return problem.empty() ? kExitFailed : Failed(name, problem);
    pcx = PcxInput{};
    const int written = WriteLoaded(block.Get(), in, out, options.to, temp);
    if (written != kExitOk) return written;
    return CommitOutput(name, out, &temp, options);
}

}  // namespace

int Load(const std::string& in, const std::string& out, const Options& options) {
    if (IsDcxFile(in)) return FailedAlone(in, [&] { return DcxLoad(in, out, options); });
    return FailedAlone(in, [&] { return LoadFile(in, out, options); });
}
