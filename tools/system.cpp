// The system layer's parts that are the same on every system, made of its other calls.
#include <cerrno>
#include <new>
#include <stdexcept>

#include "system.h"

int ReadAll(const Input& input, Bytes* bytes, uint64_t limit) {
    constexpr size_t kChunk = size_t{1} << 16;
    try {
        // A regular file is read into one allocation of its size (and a little more to
        // see the end).
        if (input.facts.size > 0 && static_cast<uint64_t>(input.facts.size) < SIZE_MAX / 2) {
            uint64_t want = static_cast<uint64_t>(input.facts.size) + 1;
            if (limit != 0 && want > limit) want = limit;
            bytes->reserve(bytes->size() + static_cast<size_t>(want));
        }
        for (;;) {
            size_t want = kChunk;
            if (bytes->capacity() - bytes->size() >= kChunk)
                want = bytes->capacity() - bytes->size();
            if (limit != 0) {
                if (bytes->size() >= limit) return 0;
                if (want > limit - bytes->size()) want = static_cast<size_t>(limit - bytes->size());
            }
            const size_t at = bytes->size();
            bytes->resize(at + want);
            size_t got = 0;
            const int err = ReadInput(input, bytes->data() + at, want, &got);
            bytes->resize(at + got);
            if (err != 0) return err;
            if (got == 0) return 0;
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::length_error&) {
        return ENOMEM;
    }
}
