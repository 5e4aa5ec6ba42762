// Buffered writes to an open file descriptor, for the tool's image writers.
#ifndef TOOLS_DESCRIPTOR_WRITER_H
#define TOOLS_DESCRIPTOR_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct DescriptorWriter {
    int fd;
    std::vector<uint8_t> buffer;
    int err;  // errno of the first failed write; 0 while all is well
};

DescriptorWriter MakeDescriptorWriter(int fd);

// Appends bytes; once a write has failed, nothing more is written.
void PutBytes(DescriptorWriter* writer, const void* data, size_t count);

// Writes out what is buffered; false (with writer->err) if any write failed.
bool FlushWriter(DescriptorWriter* writer);

#endif  // TOOLS_DESCRIPTOR_WRITER_H
