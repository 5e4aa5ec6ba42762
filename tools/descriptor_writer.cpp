/*
 * Collects small writes in memory and hands them to the descriptor in larger blocks; FlushWriter
 * has to be the last call, since the tail stays in the buffer until then.
 */
#include "descriptor_writer.h"

#include <cerrno>
#include <cstring>

#include "bmp_file.h"

namespace {

constexpr size_t kBufferBytes = 1 << 16;

void WriteOut(DescriptorWriter* writer, const uint8_t* data, size_t count) {
    if (writer->err == 0 && !WriteAll(writer->fd, data, count)) writer->err = errno;
}

}  // namespace

DescriptorWriter MakeDescriptorWriter(int fd) {
    DescriptorWriter writer{fd, {}, 0};
    writer.buffer.reserve(kBufferBytes);
    return writer;
}

void PutBytes(DescriptorWriter* writer, const void* data, size_t count) {
    if (writer->err != 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With 65000 bytes held, 1000 more would make 66000, above 65536, so the held bytes go out
    // first; that keeps the output in order.
    if (writer->buffer.size() + count > kBufferBytes) {
        WriteOut(writer, writer->buffer.data(), writer->buffer.size());
        writer->buffer.clear();
        if (count >= kBufferBytes) {
            WriteOut(writer, bytes, count);
            return;
        }
    }
    writer->buffer.insert(writer->buffer.end(), bytes, bytes + count);
}

bool FlushWriter(DescriptorWriter* writer) {
    WriteOut(writer, writer->buffer.data(), writer->buffer.size());
    writer->buffer.clear();
    return writer->err == 0;
}
