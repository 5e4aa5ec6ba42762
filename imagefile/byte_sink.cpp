/*
 * Gathers small writes in one 64 KiB buffer and hands them to the caller's sink function. The
 * first error number stays in err, and from then on nothing more reaches the sink, so a caller may
 * append without checking after each call. Bytes still buffered go out only when a later append
 * makes room or FlushWriter runs, so a writer has to end with FlushWriter and take its result.
 */
#include "imagefile/byte_sink.h"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace {

constexpr size_t kBufferBytes = 1 << 16;

void WriteOut(SinkWriter* writer, const uint8_t* data, size_t count) {
    if (writer->err == 0 && count > 0) {
        writer->err = writer->sink.write(writer->sink.context, data, count);
    }
}

int AppendToVector(void* context, const uint8_t* data, size_t count) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    try {
        bytes->insert(bytes->end(), data, data + count);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::length_error&) {
        return ENOMEM;
    }
    return 0;
}

}  // namespace

ByteSink VectorSink(std::vector<uint8_t>* bytes) {
    return ByteSink{AppendToVector, bytes};
}

SinkWriter MakeSinkWriter(const ByteSink& sink) {
    SinkWriter writer{sink, {}, 0};
    try {
        writer.buffer.reserve(kBufferBytes);
    } catch (const std::bad_alloc&) {
        // A failed reservation counts as the first error: later appends do nothing and FlushWriter
        // reports it.
        writer.err = ENOMEM;
    }
    return writer;
}

void PutBytes(SinkWriter* writer, const void* data, size_t count) {
    if (writer->err != 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With 65,000 bytes buffered and 1,000 more to come, 66,000 is over 65,536, so the old bytes
    // leave first and the new ones start an empty buffer.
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

void PutPieces(SinkWriter* writer, const ByteRange* pieces, size_t count) {
    if (writer->err != 0) return;
    if (writer->sink.gather == nullptr) {
        for (size_t i = 0; i < count; ++i) PutBytes(writer, pieces[i].data, pieces[i].count);
        return;
    }
    // Bytes buffered earlier must come before the pieces in the output, so they leave before
    // gather is called.
    WriteOut(writer, writer->buffer.data(), writer->buffer.size());
    writer->buffer.clear();
    if (writer->err == 0 && count > 0) {
        writer->err = writer->sink.gather(writer->sink.context, pieces, count);
    }
}

bool FlushWriter(SinkWriter* writer) {
    WriteOut(writer, writer->buffer.data(), writer->buffer.size());
    writer->buffer.clear();
    return writer->err == 0;
}
