// pcx-sample: makes the project's own sample picture, a 64 x 48 24-bit gradient with a
// flat disc in the middle (long runs and short ones), and saves it as a PCX file with the
// module; optionally also as a BMP file, the reference that loading the PCX file must give.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/checked_size.h"
#include "imagefile/bmp_file.h"
#include "module/module_interface.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kBits = 24;
constexpr int32_t kDpi = 96;

const char kUsage[] =
    "usage: pcx-sample OUT.pcx [REFERENCE.bmp]\n"
    "\n"
    "Writes a 64 x 48, 24-bit sample picture as a PCX file, and also as a BMP file when\n"
    "REFERENCE.bmp is given.\n";

// Colour of pixel (x, y), y = 0 at the top.
void SampleColour(int32_t x, int32_t y, uint8_t* red, uint8_t* green, uint8_t* blue) {
    const int32_t dx = x - kWidth / 2, dy = y - kHeight / 2;
    // The test is strict, so the disc reaches 11 pixels from the centre (32, 24): at (43, 24) the
    // sum is 121, inside; at (44, 24) it is 144, outside.
    if (dx * dx + dy * dy < 12 * 12) {
        *red = 250, *green = 240, *blue = 40;
        return;
    }
    *red = static_cast<uint8_t>(x * 255 / (kWidth - 1));
    *green = static_cast<uint8_t>(y * 255 / (kHeight - 1));
    *blue = static_cast<uint8_t>(255 - (x + y) * 255 / (kWidth + kHeight - 2));
}

// Returns an unlocked block, header first and pixels straight after it, which the caller must
// free; null when allocation or locking fails.
HGLOBAL MakeSample() {
    const int32_t rowBytes = BitmapRowBytes(kWidth, kBits);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                sizeof(BITMAPINFOHEADER) + static_cast<SIZE_T>(rowBytes) * kHeight);
    if (block == nullptr) return nullptr;
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = kWidth;
    // A positive height means that rows are stored bottom-up, which is why the loop below places
    // them in reverse.
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = kBits;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(rowBytes * kHeight);
    header.biXPelsPerMeter = CovertDotI2M(kDpi);
    header.biYPelsPerMeter = CovertDotI2M(kDpi);
    std::memcpy(bytes, &header, sizeof header);
    for (int32_t y = 0; y < kHeight; ++y) {
        // With rows of 192 bytes, the top row y = 0 lands 47 * 192 = 9024 bytes past the header.
        uint8_t* row = bytes + sizeof header + static_cast<size_t>(kHeight - 1 - y) * rowBytes;
        for (int32_t x = 0; x < kWidth; ++x) {
            // A 24-bit DIB pixel is stored blue, green, red, so red goes to the third byte.
            SampleColour(x, y, &row[3 * x + 2], &row[3 * x + 1], &row[3 * x]);
        }
    }
    GlobalUnlock(block);
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A name starting with '-' is refused, so a mistyped option does not become a file.
    if (argc < 2 || argc > 3 || argv[1][0] == '\0' || argv[1][0] == '-' ||
        (argc == 3 && (argv[2][0] == '\0' || argv[2][0] == '-'))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string path = argv[1];
    HGLOBAL block = MakeSample();
    if (block == nullptr) {
        std::fprintf(stderr, "pcx-sample: %s\n", ImageErrorText(ImageError::kNoMemory));
        return 1;
    }
    const std::string title = "Saving " + path;
    const int32_t saved =
        _TQPcxFileSave(reinterpret_cast<FileRef>(path.c_str()), block, 0,
                       reinterpret_cast<DialogArg>(title.c_str()), STDERR_FILENO, 0);
    // Read straight after the save, before the BMP is made; it matters only when saved is 0.
    const int32_t status = GetErrorStatus();
    ImageError error = ImageError::kNone;
    std::vector<uint8_t> bmp;
    // Without a second argument this counts as success. The BMP is built in memory first, so a
    // failed conversion leaves argv[2] untouched.
    bool reference = argc < 3 || WriteBmp(VectorSink(&bmp), block, &error);
    if (argc >= 3 && reference) {
        std::FILE* file = std::fopen(argv[2], "wb");
        reference = file != nullptr && std::fwrite(bmp.data(), 1, bmp.size(), file) == bmp.size();
        // Buffered bytes may reach the disk only on closing, so a failure here also counts as a
        // failed write.
        if (file != nullptr && std::fclose(file) != 0) reference = false;
        if (!reference) error = ImageError::kWriteFailed;
    }
    GlobalFree(block);
    if (saved == 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(),
                     status == STATUS_CANCELLED ? "cancelled" : "the file could not be written");
        return 1;
    }
    if (!reference) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], ImageErrorText(error));
        return 1;
    }
    return 0;
}
