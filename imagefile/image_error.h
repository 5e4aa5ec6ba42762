// The image-file library's failures: one list, each code with its words for people.
#ifndef IMAGEFILE_IMAGE_ERROR_H
#define IMAGEFILE_IMAGE_ERROR_H

#include <string>

// X(code, text) for every failure, in the order of the enum.
#define PCX_IMAGE_ERRORS(X)                                                                   \
    X(kNone, "no error")                                                                      \
    /* Any format. */                                                                         \
    X(kEmpty, "file is empty")                                                                \
    X(kUnknownFormat, "not a BMP, PNG or netpbm file")                                        \
    X(kAlreadyPcx, "a PCX file already (BMP, PNG and netpbm files are saved as PCX)")         \
    X(kNoMemory, "not enough memory")                                                         \
    X(kTooLarge, "image too large (over 2 GB)")                                               \
    X(kNotWritten, "not a format the tool writes")                                            \
    X(kWriteFailed, "write failed")                                                           \
    /* BMP. */                                                                                \
    X(kBmpNotBmp, "not a BMP file (it does not start with \"BM\")")                           \
    X(kBmpTruncatedHeader, "truncated BMP header")                                            \
    X(kBmpHeaderSize, "unsupported BMP header (only the 40-byte BITMAPINFOHEADER is read)")   \
    X(kBmpPlanes, "bad BMP header (planes is not 1)")                                         \
    X(kBmpBitCount, "unsupported bits per pixel (1, 4, 8, 16, 24 or 32 are read)")            \
    X(kBmpCompressed, "compressed BMP (only uncompressed BMP is read)")                       \
    X(kBmpBadWidth, "bad width (zero or negative)")                                           \
    X(kBmpTopDown, "top-down BMP (negative height) is not supported")                         \
    X(kBmpBadHeight, "bad height (zero)")                                                     \
    X(kBmpTooManyColours, "more colours than the bit depth allows")                           \
    X(kBmpTruncatedColourTable, "truncated colour table")                                     \
    X(kBmpOffsetInHeader, "pixel data offset points inside the header or colour table")       \
    X(kBmpOffsetPastEnd, "pixel data offset points past the end of the file")                 \
    X(kBmpRowsPastEnd, "pixel rows run past the end of the file (truncated)")                 \
    X(kBmpBadBlock, "not a bitmap that can be written as BMP")                                \
    /* PNG. */                                                                                \
    X(kPngNotBuilt, "PNG is not available: this pcx was built without libpng")                \
    X(kPngNotPng, "not a PNG file")                                                           \
    X(kPngBadData, "damaged PNG file")                                                        \
    X(kPngTooLarge, "image too large (over 2 GB, or more than its compressed data can hold)") \
    X(kPngTransparent,                                                                        \
      "the image has transparent pixels (--alpha keeps them, in 8 bits x 4 planes; "          \
      "--flatten composites them on white or --flatten=COLOUR)")                              \
    X(kPngBadBlock, "not a bitmap that can be written as PNG")                                \
    /* Netpbm. */                                                                             \
    X(kPnmNotPnm, "not a netpbm file")                                                        \
    X(kPnmTruncatedHeader, "truncated netpbm header")                                         \
    X(kPnmBadHeader, "bad netpbm header (width, height or the byte after them)")              \
    X(kPnmBadMaxval, "bad netpbm maxval (1 to 65535 are read)")                               \
    X(kPnmTruncatedRaster, "pixel data runs past the end of the file (truncated)")            \
    X(kPnmBadSample, "bad netpbm sample (not a number, or above maxval)")                     \
    X(kPnmBadBlock, "not a bitmap that can be written as netpbm")                             \
    X(kPnmNotBilevel, "not a black-and-white image (write PGM, PPM or PNM instead)")          \
    X(kPnmNotGrey, "not a grey image (write PPM or PNM instead)")                             \
    /* PAM. */                                                                                \
    X(kPamBadHeader, "bad PAM header (WIDTH, HEIGHT, DEPTH, MAXVAL once each, ENDHDR)")       \
    X(kPamBadTuple,                                                                           \
      "PAM tuple type not read (BLACKANDWHITE, GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA)")

// The enumerators come from the list above, so a new failure needs one new line there, and its
// text reaches ImageErrorText with no second edit. Values count up from 0 in list order: kNone is
// 0, kEmpty 1, kUnknownFormat 2, and kTooLarge 5. kNone has to stay first for a zero-initialised
// ImageError to mean no error. A line put in the middle renumbers the codes after it, so code that
// keeps or compares the bare numbers would change meaning. As a scoped enum it does not convert to
// bool, so callers compare with ImageError::kNone.
enum class ImageError {
// Keeps the code and drops the text, so X(kEmpty, "file is empty") becomes "kEmpty," in the enum;
// the comma left after the last enumerator is allowed. Commas inside a quoted text do not split
// the macro's arguments, and texts written as several adjacent strings, as for kPngTransparent,
// still count as one argument.
#define PCX_IMAGE_ERROR_CODE(code, text) code,
    // The whole list expands here as a single logical line. That is why its lines, except the
    // last, end in a backslash, and why its group headings are block comments: a // comment would
    // run on through the joined lines and swallow the entries after it. A code listed twice stops
    // the build here, as an enumerator can be declared only once. The list macro stays defined
    // after this, because image_error.cpp expands it again with its own helper.
    PCX_IMAGE_ERRORS(PCX_IMAGE_ERROR_CODE)
#undef PCX_IMAGE_ERROR_CODE
};

// What went wrong, in words for people ("pixel rows run past the end of the file").
const char* ImageErrorText(ImageError error);

// The same with a detail in parentheses where there is one (libpng's own words for a damaged
// PNG file).
std::string ImageErrorText(ImageError error, const std::string& detail);

#endif  // IMAGEFILE_IMAGE_ERROR_H
