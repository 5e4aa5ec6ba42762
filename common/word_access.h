// Unaligned little-endian words of a byte buffer, for the word-at-a-time loops of the run-length
// code and the scan-line expansion; memcpy compiles to single moves. And the masks of a block's
// first bytes, for the 64-byte forms.
#ifndef MODULE_WORD_ACCESS_H
#define MODULE_WORD_ACCESS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, sizeof v);
}

inline void Store64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, sizeof v);
}

// The mask of the first n bytes (bits) of a 64-byte block: bit k set for k below n, every bit
// from n = 64 on.
inline uint64_t LowBits64(size_t n) {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

#endif  // MODULE_WORD_ACCESS_H
