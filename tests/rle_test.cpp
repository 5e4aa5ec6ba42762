// The byte source and the run-length code: the coding cases, round trips, and the fast
// routines against the plain loops on generated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/fast_forms.h"
#include "pcx/pcx_rle.h"
#include "tests/reference/forms_to_check.h"
#include "tests/reference/plain_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DecodeFn = void (*)(uint8_t*, uint32_t, RunState*, PcxSource*);
using EncodeFn = uint32_t (*)(const uint8_t*, uint32_t, uint8_t*);

constexpr uint32_t kPadding = 10;

// The file bytes followed by exactly the zero padding a loaded file has, so that any read
// beyond it is caught by the sanitizers.
Bytes Padded(const Bytes& data) {
    Bytes padded(data.size() + kPadding, 0);  // allocated to size, unlike a grown vector
    std::copy(data.begin(), data.end(), padded.begin());
    return padded;
}

PcxSource SourceOver(const Bytes& padded) {
    const uint8_t* start = padded.data();
    return PcxSource{start, start + (padded.size() - kPadding)};
}

Bytes Encode(EncodeFn encode, const Bytes& line) {
    Bytes out(2 * line.size());
    const uint32_t written = encode(line.data(), static_cast<uint32_t>(line.size()), out.data());
    EXPECT_LE(written, out.size());
    out.resize(written);
    return out;
}

// The line coded by every form of the coder, which must agree with the plain loop; returns the
// codes.
Bytes EncodeAllForms(const Bytes& line) {
    const Bytes plain = Encode(&PlainEncodeScanLine, line);
    for (const int32_t form : FormsToCheck(&FastForms::coder)) {
        Bytes out(2 * line.size());
        const uint32_t written =
            EncodeScanLineInForm(form, line.data(), static_cast<uint32_t>(line.size()), out.data());
        EXPECT_LE(written, out.size()) << "form " << form;
        out.resize(std::min<size_t>(written, out.size()));
        EXPECT_EQ(out, plain) << "form " << form;
    }
    EXPECT_EQ(Encode(&EncodeScanLine, line), plain) << "the chosen form";
    return plain;
}

enum class Kind {
    kRandom,
    kLongRuns,
    kFlat,
    kShortRuns,
    kAlternating,
    kHigh,
    kRunsAt63,
    kWalk,
    kLowWalk
};

Bytes MakeLine(Kind kind, size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> step(-4, 4);
    Bytes out(n);
    int level = byte(rng);
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        int value = byte(rng);
        switch (kind) {
            case Kind::kRandom:
                break;
            case Kind::kLongRuns:
                run = std::uniform_int_distribution<size_t>(1, 300)(rng);
                break;
            case Kind::kFlat:
                run = std::uniform_int_distribution<size_t>(200, 3000)(rng);
                break;
            case Kind::kShortRuns:
                run = std::uniform_int_distribution<size_t>(1, 4)(rng);
                break;
            case Kind::kAlternating:
                value = (i % 2 == 0) ? 0x55 : 0xC3;
                break;
            case Kind::kHigh:
                value = 192 + byte(rng) % 64;
                break;
            case Kind::kRunsAt63:
                run = 62 + static_cast<size_t>(byte(rng) % 4);
                break;
            case Kind::kWalk:
                // Photograph-like: neighbours differ a little, so pairs and runs of 3 are
                // common, and stretches of high bytes alternate with low ones.
                value = level = std::clamp(level + step(rng), 0, 255);
                break;
            case Kind::kLowWalk:
                value = level = std::clamp(level + step(rng), 0, 191);
                break;
        }
        run = std::min(run, n - i);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), run, static_cast<uint8_t>(value));
        i += run;
    }
    return out;
}

constexpr Kind kAllKinds[] = {Kind::kRandom,    Kind::kLongRuns,    Kind::kFlat,
                              Kind::kShortRuns, Kind::kAlternating, Kind::kHigh,
                              Kind::kRunsAt63,  Kind::kWalk,        Kind::kLowWalk};

// A stream of arbitrary codes: literals, count bytes of every count (192 included), and
// long stretches of either.
Bytes MakeCodeStream(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out;
    while (out.size() < n) {
        const bool counts = byte(rng) % 2 == 0;
        const int stretch = 1 + byte(rng) % 40;
        for (int k = 0; k < stretch; ++k) {
            if (counts) {
                // Counts of 0, 1 and 63 often, any other count too.
                const int pick = byte(rng) % 8;
                const int count = pick < 2 ? 0 : pick < 4 ? 1 : pick < 5 ? 63 : byte(rng) % 64;
                out.push_back(static_cast<uint8_t>(192 + count));
                out.push_back(static_cast<uint8_t>(byte(rng)));
            } else {
                out.push_back(static_cast<uint8_t>(byte(rng) % 192));
            }
        }
    }
    out.resize(n);
    return out;
}

// A stream of the codes of a photograph's bright stretches: literals and pairs of count 1 or
// 2 (of any value, 193 and 194 included), in stretches that change from one to the other at
// random places, and now and then a code of another count.
Bytes MakeShortCodeStream(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out;
    while (out.size() < n) {
        const int kind = byte(rng) % 4;
        const int stretch = 1 + byte(rng) % 70;
        for (int k = 0; k < stretch; ++k) {
            if (kind == 0) {
                out.push_back(static_cast<uint8_t>(byte(rng) % 192));
            } else {
                const int pick = byte(rng) % 64;
                const int count = pick == 0 ? byte(rng) % 64 : 1 + pick % 2;
                out.push_back(static_cast<uint8_t>(192 + count));
                out.push_back(static_cast<uint8_t>(kind == 1 ? byte(rng) : 192 + byte(rng) % 64));
            }
        }
    }
    out.resize(n);
    return out;
}

// Decodes the stream as lines of the given lengths with every form and the plain loop,
// comparing the line, the run state and the cursor after every line.
void ExpectSameDecoding(const Bytes& stream, const std::vector<uint32_t>& lengths,
                        size_t startOffset = 0) {
    const Bytes padded = Padded(stream);
    for (const int32_t form : FormsToCheck(&FastForms::coder)) {
        SCOPED_TRACE(::testing::Message() << "form " << form);
        PcxSource fast = SourceOver(padded);
        fast.cursor += startOffset;
        PcxSource plain = fast;
        RunState fastRun{0, 0};
        RunState plainRun{0, 0};
        for (size_t n = 0; n < lengths.size(); ++n) {
            Bytes fastLine(lengths[n], 0xEE);
            Bytes plainLine(lengths[n], 0x11);
            DecodeScanLineInForm(form, fastLine.data(), lengths[n], &fastRun, &fast);
            PlainDecodeScanLine(plainLine.data(), lengths[n], &plainRun, &plain);
            ASSERT_EQ(fastLine, plainLine) << "line " << n << " of length " << lengths[n];
            ASSERT_EQ(fastRun.count, plainRun.count) << "line " << n;
            ASSERT_EQ(fastRun.value, plainRun.value) << "line " << n;
            ASSERT_EQ(fast.cursor - padded.data(), plain.cursor - padded.data()) << "line " << n;
        }
    }
}

// Line lengths that use up the stream and go on past its end.
std::vector<uint32_t> LineLengths(size_t streamBytes, uint32_t longest, std::mt19937& rng) {
    std::uniform_int_distribution<uint32_t> length(0, longest);
    std::vector<uint32_t> lengths;
    size_t total = 0;
    while (total < 2 * streamBytes + 200) {
        lengths.push_back(length(rng));
        total += lengths.back();
    }
    return lengths;
}

TEST(SourceRead, BytesAndWordsUpToAndPastEnd) {
    const Bytes padded = Padded({0x34, 0x12, 0xFF});
    PcxSource source = SourceOver(padded);
    EXPECT_EQ(SourceReadWord(&source), 0x1234u);
    EXPECT_EQ(SourceReadByte(&source), 0xFFu);
    ASSERT_EQ(source.cursor, source.end);
    // A read at end yields the zero byte there and advances; past end nothing advances.
    EXPECT_EQ(SourceReadByte(&source), 0u);
    EXPECT_EQ(source.cursor, source.end + 1);
    EXPECT_EQ(SourceReadByte(&source), 0u);
    EXPECT_EQ(SourceReadWord(&source), 0u);
    EXPECT_EQ(source.cursor, source.end + 1);

    const Bytes word = Padded({0xAB, 0xCD});
    source = SourceOver(word);
    source.cursor = source.end - 1;
    EXPECT_EQ(SourceReadWord(&source), 0xCDu);
    source.cursor = word.data();
    EXPECT_EQ(SourceReadWord(&source), 0xCDABu);
}

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<uint32_t> lengths;
    Bytes lines;  // all lines, one after another
    uint8_t count;
    uint8_t value;
    size_t cursor;  // offset from the start of the stream
};

TEST(DecodeScanLine, CodingCases) {
    const DecodeCase cases[] = {
        {"run into the next line", {195, 7, 5}, {2, 2}, {7, 7, 7, 5}, 1, 0, 4},
        {"count 192 writes nothing", {192, 9, 4}, {1}, {4}, 1, 0, 4},
        {"unfinished run kept", {194, 1, 195, 2}, {3}, {1, 1, 2}, 2, 2, 4},
        {"line ending with a run reads the next code", {194, 7, 195, 8}, {2}, {7, 7}, 3, 8, 4},
        {"next code a count of 192", {194, 7, 192, 3, 4}, {2}, {7, 7}, 0, 3, 4},
        {"next code a literal", {194, 7, 9, 1}, {2}, {7, 7}, 1, 9, 3},
        {"line filled by a run of 63, next code a count of 192 of the same value",
         {255, 7, 192, 7, 255, 7},
         {63},
         Bytes(63, 7),
         0,
         7,
         4},
        {"repeated 192 pairs", {192, 1, 192, 2, 192, 3, 5}, {1}, {5}, 1, 0, 8},
        {"empty line still reads a code", {200, 3}, {0, 1}, {3}, 7, 3, 2},
        {"count byte at end", {1, 255}, {2}, {1, 0}, 62, 0, 3},
        {"empty stream", {}, {3}, {0, 0, 0}, 1, 0, 1},
    };
    for (const DecodeCase& c : cases) {
        const DecodeFn words = [](uint8_t* line, uint32_t length, RunState* run,
                                  PcxSource* source) {
            DecodeScanLineInForm(FORM_WORDS, line, length, run, source);
        };
        for (const DecodeFn decode : {&DecodeScanLine, words, &PlainDecodeScanLine}) {
            SCOPED_TRACE(c.name);
            const Bytes padded = Padded(c.stream);
            PcxSource source = SourceOver(padded);
            RunState run{0, 0};
            Bytes lines;
            for (const uint32_t length : c.lengths) {
                Bytes line(length, 0xEE);
                decode(line.data(), length, &run, &source);
                lines.insert(lines.end(), line.begin(), line.end());
            }
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(run.count, c.count);
            EXPECT_EQ(run.value, c.value);
            EXPECT_EQ(static_cast<size_t>(source.cursor - padded.data()), c.cursor);
        }
    }
}

TEST(EncodeScanLine, CodingCases) {
    struct EncodeCase {
        Bytes line;
        Bytes coded;
    };
    const EncodeCase cases[] = {
        {{}, {}},
        {{0, 0}, {194, 0}},
        {{200}, {193, 200}},
        {{191}, {191}},
        {{192}, {193, 192}},
        {Bytes(63, 5), {255, 5}},
        {Bytes(64, 5), {255, 5, 5}},
        {Bytes(100, 9), {255, 9, 229, 9}},
        {Bytes(127, 5), {255, 5, 255, 5, 5}},
        {Bytes(64, 200), {255, 200, 193, 200}},
        {{1, 2, 3}, {1, 2, 3}},
        {{1, 1, 2, 200, 200, 3}, {194, 1, 2, 194, 200, 3}},
    };
    for (const EncodeCase& c : cases) {
        const EncodeFn words = [](const uint8_t* source, uint32_t length, uint8_t* output) {
            return EncodeScanLineInForm(FORM_WORDS, source, length, output);
        };
        for (const EncodeFn encode : {&EncodeScanLine, words, &PlainEncodeScanLine}) {
            EXPECT_EQ(Encode(encode, c.line), c.coded) << "line of " << c.line.size();
        }
    }
}

TEST(EncodeScanLine, RoundTripsAndEqualsPlainForEveryLength) {
    std::mt19937 rng(7);
    std::vector<uint32_t> sizes;
    for (uint32_t n = 0; n <= 70; ++n) sizes.push_back(n);
    for (const uint32_t n : {4000u, 65535u, 65536u, 196605u}) sizes.push_back(n);
    for (const Kind kind : kAllKinds) {
        for (const uint32_t n : sizes) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " n " << n);
            const Bytes line = MakeLine(kind, n, rng);
            const Bytes coded = EncodeAllForms(line);
            ASSERT_FALSE(HasFailure());
            const Bytes padded = Padded(coded);
            PcxSource source = SourceOver(padded);
            RunState run{0, 0};
            Bytes decoded(n, 0xEE);
            DecodeScanLine(decoded.data(), n, &run, &source);
            ASSERT_EQ(decoded, line);
            // The code after the line is the zero byte at end.
            EXPECT_EQ(source.cursor, source.end + 1);
        }
    }
}

TEST(EncodeScanLine, EqualsPlainAtEveryStretchBoundary) {
    // A stretch of low bytes, then of high bytes (or the other way round), with a pair, a run
    // of 3 or a long run where they meet, at every offset and for line lengths around one
    // block: the places where off-by-one reads and writes show.
    const Bytes joints[] = {{}, {7, 7}, {200, 200}, {9, 9, 9}, Bytes(70, 220)};
    for (const bool lowFirst : {true, false}) {
        for (const Bytes& joint : joints) {
            for (size_t at = 0; at <= 70; ++at) {
                for (size_t n = at; n <= at + 100; ++n) {
                    Bytes line(n);
                    for (size_t k = 0; k < n; ++k) {
                        const bool low = (k < at) == lowFirst;
                        line[k] = static_cast<uint8_t>((low ? 10 : 210) + k % 2);
                    }
                    for (size_t k = 0; k < joint.size() && at + k < n; ++k) line[at + k] = joint[k];
                    SCOPED_TRACE(::testing::Message() << "at " << at << " n " << n);
                    EncodeAllForms(line);
                    ASSERT_FALSE(HasFailure());
                }
            }
        }
    }
}

TEST(DecodeScanLine, EqualsPlainLineByLine) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Arbitrary codes, and whole images coded as one line but decoded in other lengths,
        // so that runs pass from line to line.
        ExpectSameDecoding(MakeCodeStream(3000, rng), LineLengths(3000, 90, rng));
        for (const Kind kind : kAllKinds) {
            const Bytes coded = Encode(&EncodeScanLine, MakeLine(kind, 3000, rng));
            ExpectSameDecoding(coded, LineLengths(3000, 70, rng));
        }
        // Runs of many (255, value) pairs on lines that hold dozens of them.
        for (const Kind kind : {Kind::kLongRuns, Kind::kFlat}) {
            const Bytes coded = Encode(&EncodeScanLine, MakeLine(kind, 40000, rng));
            ExpectSameDecoding(coded, LineLengths(40000, 5000, rng));
        }
    }
}

TEST(DecodeScanLine, EqualsPlainOnShortCodeStretches) {
    std::mt19937 rng(23);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ExpectSameDecoding(MakeShortCodeStream(6000, rng), LineLengths(6000, 400, rng));
    }
    // A stretch of high codes, or one code of another count, at every place of the first
    // blocks of a stream of literals and pairs, for odd and even stretch lengths.
    const Bytes breaks[] = {{193, 200, 194, 250, 193, 193},
                            {194, 192, 193, 10, 7},
                            {195, 9},
                            {192, 4},
                            {255, 200},
                            {193}};
    for (const Bytes& inserted : breaks) {
        for (size_t at = 0; at <= 140; ++at) {
            Bytes stream = MakeShortCodeStream(400, rng);
            stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(),
                          inserted.end());
            ExpectSameDecoding(stream, {300, 64, 65, 500});
        }
    }
}

TEST(DecodeScanLine, EqualsPlainOnTruncatedStreams) {
    std::mt19937 rng(13);
    const Bytes codes = MakeCodeStream(120, rng);
    const Bytes runs = Encode(&EncodeScanLine, MakeLine(Kind::kLongRuns, 2000, rng));
    for (const Bytes* whole : {&codes, &runs}) {
        for (size_t cut = 0; cut <= std::min<size_t>(whole->size(), 120); ++cut) {
            SCOPED_TRACE(::testing::Message() << "cut at " << cut);
            const Bytes stream(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(cut));
            ExpectSameDecoding(stream, {5, 0, 37, 100, 1, 64});
            ExpectSameDecoding(stream, {300, 300});
        }
    }
}

TEST(DecodeScanLine, EqualsPlainFromBeyondEnd) {
    std::mt19937 rng(17);
    const Bytes stream = MakeCodeStream(50, rng);
    for (const size_t past : {size_t{1}, size_t{kPadding}}) {
        ExpectSameDecoding(stream, {0, 1, 40, 200}, stream.size() + past);
    }
}

TEST(DecodeScanLine, EqualsPlainOnLinesLongerThan65535) {
    std::mt19937 rng(19);
    for (const Kind kind : {Kind::kRandom, Kind::kFlat, Kind::kHigh, Kind::kWalk}) {
        const Bytes coded = Encode(&EncodeScanLine, MakeLine(kind, 300000, rng));
        ExpectSameDecoding(coded, {65535, 65536, 70000, 196605});
    }
    ExpectSameDecoding(MakeCodeStream(200000, rng), {196605, 65537});
}

}  // namespace
