// Sizes checked before anything is allocated, and the bytes of a packed bitmap row.
#ifndef COMMON_CHECKED_SIZE_H
#define COMMON_CHECKED_SIZE_H

#include <stdint.h>

// Largest block that is ever asked for, and the largest size any count may reach.
constexpr int64_t MAX_BLOCK_BYTES = INT64_C(0x7FFFFFFF);

// Bytes per bitmap row: whole 32-bit words, computed in signed 32-bit arithmetic with
// division truncating towards zero.
constexpr int32_t BitmapRowBytes(int32_t width, int32_t bits) {
    const int32_t bitsPerRow =
        static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(bits));
    return bitsPerRow / 32 * 4 + (bitsPerRow % 32 != 0 ? 4 : 0);
}

// Bytes per bitmap row in 64 bits, for size checks before allocating; -1 when width or bits
// is negative.
constexpr int64_t BitmapRowBytes64(int64_t width, int64_t bits) {
    return (width < 0 || bits < 0) ? -1 : (width * bits + 31) / 32 * 4;
}

// a * b + c when every operand is non-negative and the result is at most limit; else -1.
constexpr int64_t CheckedMulAdd(int64_t a, int64_t b, int64_t c, int64_t limit = MAX_BLOCK_BYTES) {
    if (a < 0 || b < 0 || c < 0 || limit < 0) return -1;
    if (a != 0 && b > (limit - (c > limit ? limit : c)) / a) return -1;
    const int64_t r = a * b + c;
    return r > limit ? -1 : r;
}

#endif  // COMMON_CHECKED_SIZE_H
