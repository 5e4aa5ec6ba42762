#include "imagefile/image_io.h"

#include "imagefile/bmp_file.h"
#include "imagefile/pnm_file.h"

bool DecodeImage(const uint8_t* data, size_t size, const PngReadOptions& png, HGLOBAL* block,
                 ImageError* error, std::string* detail) {
    *block = nullptr;
    switch (DetectImageFormat(data, size)) {
        case ImageFormat::kBmp:
            return ReadBmpBytes(data, size, block, error);
        case ImageFormat::kPng:
            return ReadPngBytes(data, size, png, block, error, detail);
        case ImageFormat::kPnm:
            return ReadPnmBytes(data, size, block, error);
        case ImageFormat::kPcx:
            *error = ImageError::kAlreadyPcx;
            return false;
        default:
            *error = size == 0 ? ImageError::kEmpty : ImageError::kUnknownFormat;
            return false;
    }
}

bool EncodeImage(const ByteSink& sink, HGLOBAL block, ImageFormat format, ImageError* error) {
    switch (format) {
        case ImageFormat::kBmp:
            return WriteBmp(sink, block, error);
        case ImageFormat::kPng:
            return WritePng(sink, block, PngWriteOptions{}, error);
        case ImageFormat::kPbm:
            return WritePnm(sink, block, PnmKind::kPbm, error);
        case ImageFormat::kPgm:
            return WritePnm(sink, block, PnmKind::kPgm, error);
        case ImageFormat::kPpm:
            return WritePnm(sink, block, PnmKind::kPpm, error);
        case ImageFormat::kPnm:
            return WritePnm(sink, block, PnmKind::kSmallest, error);
        default:
            *error = ImageError::kNotWritten;
            return false;
    }
}
