// Escaping of control characters in printed file names.
#include "printable_name.h"

#include <cstddef>
#include <cstdint>

namespace {

void AppendHex(std::string* out, uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += kDigits[byte >> 4];
    *out += kDigits[byte & 15];
}

}  // namespace

// Checks the lead byte, then the room left, then the following bytes. ASCII gives 0 too, so
// callers must handle it themselves.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are no lead bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A lower second byte would be an overlong form of a code point below U+0800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // Anything higher would lie beyond U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the bytes after the lead are read: a sequence cut off by the end of the
    // text is malformed.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string PrintableName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // Each branch advances i by what it consumed, at least one byte.
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += name[i++];
            continue;
        }
        const char* named = c == '\a'   ? "\\a"
                            : c == '\b' ? "\\b"
                            : c == '\t' ? "\\t"
                            : c == '\n' ? "\\n"
                            : c == '\v' ? "\\v"
                            : c == '\f' ? "\\f"
                            : c == '\r' ? "\\r"
                                        : nullptr;
        if (named != nullptr) {
            out += named;
            ++i;
            continue;
        }
        const size_t length = c < 0x80 ? 0 : Utf8SequenceLength(name, i);
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<uint8_t>(name[i + 1]) < 0xA0;
        // A malformed sequence loses one byte at a time, so reading resumes at the next: 0xE2 'A'
        // gives \xE2 and then a plain A.
        if (length == 0 || c1) {
            const size_t bytes = c1 ? 2 : 1;
            for (size_t k = 0; k < bytes; ++k) AppendHex(&out, static_cast<uint8_t>(name[i + k]));
            i += bytes;
            continue;
        }
        out.append(name, i, length);
        i += length;
    }
    return out;
}
