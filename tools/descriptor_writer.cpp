#include "descriptor_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBufferBytes = 1 << 16;

void WriteOut(DescriptorWriter* writer, const uint8_t* data, size_t count) {
    while (count > 0 && writer->err == 0) {
        const ssize_t put = write(writer->fd, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            writer->err = put == 0 ? ENOSPC : errno;
            return;
        }
        data += put;
        count -= static_cast<size_t>(put);
    }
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
