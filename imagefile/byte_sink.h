// Where the image writers put their bytes: a function the caller names (a descriptor, a
// buffer), fed through one buffer of the library's own.
#ifndef IMAGEFILE_BYTE_SINK_H
#define IMAGEFILE_BYTE_SINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Takes all count bytes and returns 0, or returns an error number (an errno value) when it
// cannot.
struct ByteSink {
    int (*write)(void* context, const uint8_t* data, size_t count);
    void* context;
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

// Writes out what is buffered; false (with writer->err) if any write failed.
bool FlushWriter(SinkWriter* writer);

#endif  // IMAGEFILE_BYTE_SINK_H
