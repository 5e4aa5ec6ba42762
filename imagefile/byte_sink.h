// Where the image writers put their bytes: a function the caller names (a descriptor, a
// buffer), fed through one buffer of the library's own.
#ifndef IMAGEFILE_BYTE_SINK_H
#define IMAGEFILE_BYTE_SINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A piece of bytes to write.
struct ByteRange {
    const uint8_t* data;
    size_t count;
};

// write takes all count bytes and returns 0, or returns an error number (an errno value) when
// it cannot. gather, where there is one, does the same for pieces in order, in as few system
// calls as it can (a descriptor's writev); without it write is called for each.
struct ByteSink {
    int (*write)(void* context, const uint8_t* data, size_t count);
    void* context;
    int (*gather)(void* context, const ByteRange* pieces, size_t count) = nullptr;
};

// A sink that appends to a vector (ENOMEM when it cannot grow).
ByteSink VectorSink(std::vector<uint8_t>* bytes);

// The one write helper of the writers: bytes gathered into blocks of 64 KiB, large pieces
// passed on whole.
struct SinkWriter {
    ByteSink sink;
    std::vector<uint8_t> buffer;
    int err;  // the error number of the first failed write; 0 while all is well
};

SinkWriter MakeSinkWriter(const ByteSink& sink);

// Appends bytes; once a write has failed, nothing more is written.
void PutBytes(SinkWriter* writer, const void* data, size_t count);

// Appends pieces, in order: through the sink's gather where it has one (no copy), else as
// PutBytes does.
void PutPieces(SinkWriter* writer, const ByteRange* pieces, size_t count);

// Writes out what is buffered; false (with writer->err) if any write failed.
bool FlushWriter(SinkWriter* writer);

#endif  // IMAGEFILE_BYTE_SINK_H
