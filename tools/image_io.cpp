/*
 * Moves images between files and memory blocks. ReadInputBytes or ReadStandardInput loads the
 * whole input, and DecodeImage then picks a reader from the bytes, not from the file's name;
 * EncodeImage goes the other way, from a block to an open descriptor in the format the caller
 * names. Failures come back as a result plus a message in *problem, which is left alone on
 * success, so printing is up to the caller.
 */
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bmp_file.h"
#include "pnm_file.h"

namespace {

// Opening a directory read-only normally succeeds, so ReadInputBytes usually finds one by fstat
// and not through EISDIR here.
std::string OpenProblem(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return "no such file";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a directory";
        default:
            return "cannot read the file";
    }
}

// Appends, so callers clear the vector first; on failure the bytes read so far stay in it. A read
// may return less than a chunk, as pipes often do, so only 0 counts as the end, and one
// interrupted by a signal is tried again.
bool ReadToEnd(int fd, std::vector<uint8_t>* bytes) {
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

}  // namespace

bool ReadInputBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* problem) {
    bytes->clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *problem = OpenProblem(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    // The type is checked on the open descriptor, so the file tested is the one that is read, even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *problem = "cannot read the file";
    } else if (S_ISDIR(st.st_mode)) {
        *problem = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        *problem = "not a regular file";
    } else {
        // The size only saves reallocations: reading goes on to the end, so a file that has grown
        // since fstat is not cut at st_size.
        bytes->reserve(static_cast<size_t>(st.st_size));
        ok = ReadToEnd(fd, bytes);
        if (!ok) *problem = "cannot read the file";
    }
    close(fd);
    if (ok && bytes->empty()) {
        *problem = "file is empty";
        return false;
    }
    return ok;
}

// Makes no check of the descriptor's type, so a pipe is accepted here though ReadInputBytes
// refuses a FIFO, and leaves the descriptor open.
bool ReadStandardInput(std::vector<uint8_t>* bytes, std::string* problem) {
    bytes->clear();
    if (!ReadToEnd(STDIN_FILENO, bytes)) {
        *problem = "cannot read standard input";
        return false;
    }
    if (bytes->empty()) {
        *problem = "file is empty";
        return false;
    }
    return true;
}

bool DecodeImage(const std::vector<uint8_t>& bytes, const PngReadOptions& png, HGLOBAL* block,
                 std::string* problem) {
    *block = nullptr;
    switch (DetectImageFormat(bytes.data(), bytes.size())) {
        case ImageFormat::kBmp: {
            BmpError error = BmpError::kNone;
            if (ReadBmpBytes(bytes.data(), bytes.size(), block, &error)) return true;
            *problem = BmpErrorText(error);
            return false;
        }
        case ImageFormat::kPng: {
            PngError error = PngError::kNone;
            std::string detail;
            if (ReadPngBytes(bytes.data(), bytes.size(), png, block, &error, &detail)) return true;
            *problem = PngErrorText(error, detail);
            return false;
        }
        case ImageFormat::kPnm: {
            PnmError error = PnmError::kNone;
            if (ReadPnmBytes(bytes.data(), bytes.size(), block, &error)) return true;
            *problem = PnmErrorText(error);
            return false;
        }
        case ImageFormat::kPcx:
            *problem = "a PCX file already (BMP, PNG and netpbm files are saved as PCX)";
            return false;
        default:
            *problem = bytes.empty() ? "file is empty" : "not a BMP, PNG or netpbm file";
            return false;
    }
}

EncodeResult EncodeImage(int fd, HGLOBAL block, ImageFormat format, std::string* problem) {
    switch (format) {
        case ImageFormat::kBmp: {
            BmpError error = BmpError::kNone;
            if (WriteBmpDescriptor(fd, block, &error)) return EncodeResult::kWritten;
            *problem = BmpErrorText(error);
            // BMP names its one refusal and counts the other errors as failed writes; PNG and
            // netpbm below name the failed write and count the others as refusals. A new error
            // code therefore lands on a different side depending on the format.
            return error == BmpError::kBadBlock ? EncodeResult::kRefused
                                                : EncodeResult::kWriteFailed;
        }
        case ImageFormat::kPng: {
            PngError error = PngError::kNone;
            if (WritePng(fd, block, PngWriteOptions{}, &error)) return EncodeResult::kWritten;
            *problem = PngErrorText(error, {});
            return error == PngError::kWriteFailed ? EncodeResult::kWriteFailed
                                                   : EncodeResult::kRefused;
        }
        case ImageFormat::kPbm:
        case ImageFormat::kPgm:
        case ImageFormat::kPpm:
        case ImageFormat::kPnm: {
            const PnmKind kind = format == ImageFormat::kPbm   ? PnmKind::kPbm
                                 : format == ImageFormat::kPgm ? PnmKind::kPgm
                                 : format == ImageFormat::kPpm ? PnmKind::kPpm
                                                               : PnmKind::kSmallest;
            PnmError error = PnmError::kNone;
            if (WritePnm(fd, block, kind, &error)) return EncodeResult::kWritten;
            *problem = PnmErrorText(error);
            return error == PnmError::kWriteFailed ? EncodeResult::kWriteFailed
                                                   : EncodeResult::kRefused;
        }
        // kPcx ends up here too, refused before anything is written to fd.
        default:
            *problem = "not a format the tool writes";
            return EncodeResult::kRefused;
    }
}
