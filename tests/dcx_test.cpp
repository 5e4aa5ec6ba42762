// DCX, the multi-page container: the page table checked as a whole, any page described and
// decoded, and pages of mixed depths encoded into one file that reads back page for page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/support/codec_bytes.h"
#include "tests/support/layout_files.h"

namespace {

// Writes the value low byte first: 987654321 is 3ADE68B1 in hex and is stored as B1 68 DE 3A. It
// returns nothing because ASSERT_LE can only be used in a void function. A failed check leaves
// this function alone, and the caller goes on.
void PutWord32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    // The words of a table the test has made; at.. at + 3 are inside it.
    ASSERT_LE(at + 4, out.size());
    for (size_t i = 0; i < 4; ++i) out.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A DCX file made here from the format: the magic number, entries table entries (the page
// offsets, then 0 unless the table is full), then the pages.
std::vector<uint8_t> MakeDcx(const std::vector<std::vector<uint8_t>>& pages, size_t entries) {
    // The table is zeroed first, so entries beyond the pages already hold the 0 that ends the
    // list. There must be at least as many entries as pages, or later offsets would be written
    // over the first page.
    std::vector<uint8_t> out(4 + 4 * entries, 0);
    PutWord32(out, 0, 987654321u);
    for (size_t p = 0; p < pages.size(); ++p) {
        // The size before the append is where this page will start. With 4 entries the first page
        // is at 4 + 4 x 4 = 20.
        PutWord32(out, 4 + 4 * p, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), pages[p].begin(), pages[p].end());
    }
    return out;
}

// The three pages of the tests: 1, 4 and 24 bits, the 1-bit one with a 256-colour trailer
// to find at the end of its page, not of the file.
std::vector<LayoutFile> ThreePages() {
    // The sizes differ as well as the layouts, so a page read from the wrong offset cannot pass
    // for another. The fixed seeds make each call return the same files.
    return {MakeLayoutFile(8, 1, 9, 4, 1), MakeLayoutFile(1, 4, 13, 3, 2),
            MakeLayoutFile(8, 3, 5, 2, 3)};
}

// One page and three, with a short table and a full one.
TEST(Dcx, PagesDescribeAndDecodeAsTheFilesTheyHold) {
    for (size_t used : {size_t{1}, size_t{3}}) {
        std::vector<LayoutFile> files = ThreePages();
        files.resize(used);
        std::vector<std::vector<uint8_t>> pages;
        for (const LayoutFile& f : files) pages.push_back(f.bytes);
        // One entry more than the pages leaves a single 0 to end the list. The 1024 entries are
        // the largest table, mostly zeros here.
        for (size_t entries : {used + 1, size_t{1024}}) {
            SCOPED_TRACE(testing::Message() << used << " pages, " << entries << " entries");
            const ExactBytes dcx(MakeDcx(pages, entries));
            EXPECT_EQ(pcx_is_dcx(dcx.data.get(), dcx.size), 1);
            uint32_t count = 0, bad = 99;
            ASSERT_EQ(pcx_dcx_pages(dcx.data.get(), dcx.size, &count, &bad), PCX_OK);
            EXPECT_EQ(count, used);
            for (uint32_t p = 0; p < count; ++p) {
                SCOPED_TRACE(p);
                size_t offset = 0, size = 0;
                ASSERT_EQ(pcx_dcx_page(dcx.data.get(), dcx.size, p, &offset, &size), PCX_OK);
                // The table has no lengths. A page runs to the start of the next one, and the last
                // page runs to the end of the file.
                EXPECT_EQ(size, files[p].bytes.size());
                EXPECT_EQ(std::memcmp(dcx.data.get() + offset, files[p].bytes.data(), size), 0);
                pcx_info info;
                ASSERT_EQ(pcx_dcx_describe(dcx.data.get(), dcx.size, p, nullptr, &info), PCX_OK);
                EXPECT_EQ(info.problem, PCX_OK);
                EXPECT_EQ(uint32_t(info.width), files[p].width);
                pcx_options options{};
                // Pages of every depth can be decoded to RGB, so one comparison serves them all.
                options.format = PCX_FORMAT_RGB8;
                pcx_image image;
                ASSERT_EQ(pcx_dcx_decode(dcx.data.get(), dcx.size, p, &options, &image), PCX_OK);
                EXPECT_EQ(TightRows(image, size_t{image.width} * 3), files[p].rgb);
                pcx_image_free(&image);
            }
            pcx_image image;
            // Pages count from 0, so the number of pages is itself the first page that does not
            // exist.
            EXPECT_EQ(pcx_dcx_decode(dcx.data.get(), dcx.size, uint32_t(used), nullptr, &image),
                      PCX_EINVAL);
            EXPECT_EQ(image.pixels, nullptr);
        }
    }
}

// What is refused as a whole, and the page named.
TEST(Dcx, BadTablesAreRefusedNamingThePage) {
    const std::vector<LayoutFile> files = ThreePages();
    std::vector<std::vector<uint8_t>> pages;
    for (const LayoutFile& f : files) pages.push_back(f.bytes);
    // Four entries for three pages: the table ends at byte 20, and entry p is the word at 4 + 4 x
    // p. The cases below patch copies of this file.
    const std::vector<uint8_t> good = MakeDcx(pages, 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t badPage;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = good;
        // Byte 8 holds the entry of page 1, and 12 is less than the 20 where the table ends.
        PutWord32(b, 8, 12);  // page 1 inside the table
        cases.push_back({"offset inside the table", b, PCX_EDCX_PAGE, 1});
    }
    {
        std::vector<uint8_t> b = good;
        // Offsets must lie below the file size, so one equal to it already leaves the page no
        // bytes.
        PutWord32(b, 12, static_cast<uint32_t>(b.size()));  // page 2 at the end
        cases.push_back({"offset at the end", b, PCX_EDCX_PAGE, 2});
        PutWord32(b, 12, static_cast<uint32_t>(b.size() + 100));
        cases.push_back({"offset past the end", b, PCX_EDCX_PAGE, 2});
    }
    {
        std::vector<uint8_t> b = good;
        // Page 1 now starts at 20, as page 0 does. Page 0 ends where page 1 begins and is the one
        // left empty, so page 0 is named although the entry of page 1 was changed.
        PutWord32(b, 8, 4 + 4 * 4);  // page 1 where page 0 is
        cases.push_back({"page of length zero", b, PCX_EDCX_PAGE, 0});
    }
    {
        // 1024 pages: no 0 among the 1024 entries.
        std::vector<std::vector<uint8_t>> many(1024, files[0].bytes);
        // A table needs a 0 to end it, so 1024 entries hold at most 1023 pages. The next case
        // drops one page and is accepted.
        cases.push_back({"1024 pages", MakeDcx(many, 1024), PCX_EDCX_TABLE, 0});
        many.resize(1023);
        cases.push_back({"1023 pages", MakeDcx(many, 1024), PCX_OK, 0});
    }
    // Ten bytes hold the magic number and one and a half entries. The file is known as DCX, and
    // the table is what is refused.
    cases.push_back({"cut inside the table", std::vector<uint8_t>(good.begin(), good.begin() + 10),
                     PCX_EDCX_TABLE, 0});
    cases.push_back({"no page", MakeDcx({}, 4), PCX_EDCX_TABLE, 0});
    cases.push_back({"a PCX file", files[0].bytes, PCX_ENOT_DCX, 0});
    cases.push_back({"nothing", {}, PCX_ENOT_DCX, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes bytes(c.bytes);
        // Both start at 99, so a count of 0 after a refusal was written by the call and not left
        // over.
        uint32_t count = 99, bad = 99;
        EXPECT_EQ(pcx_dcx_pages(bytes.data.get(), bytes.size, &count, &bad), c.result);
        if (c.result == PCX_EDCX_PAGE) {
            EXPECT_EQ(bad, c.badPage);
        }
        if (c.result != PCX_OK) {
            EXPECT_EQ(count, 0u);
            pcx_info info;
            // Asking for page 0 gives the same error even when another page is the bad one,
            // because the whole table is checked before any page is used.
            EXPECT_EQ(pcx_dcx_describe(bytes.data.get(), bytes.size, 0, nullptr, &info), c.result);
        } else {
            EXPECT_EQ(count, 1023u);
        }
        EXPECT_NE(std::string(pcx_strerror(c.result)), "unknown error");
    }
}

// Pages of different depths and layouts into one file, read back page for page; every
// allocation's failure leaves nothing held.
TEST(Dcx, EncodedPagesOfMixedDepthsReadBack) {
    std::vector<uint8_t> indices(7 * 3), rgba(5 * 2 * 4), rgb(6 * 4 * 3);
    // Indices run from 0 to 10, which fits the 11 palette entries given below.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 11);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 11 + 3);
    pcx_image images[3] = {};
    images[0].width = 7, images[0].height = 3, images[0].format = PCX_FORMAT_INDEX;
    images[0].stride = 7, images[0].pixels = indices.data(), images[0].palette_entries = 11;
    for (size_t i = 0; i < 33; ++i) images[0].palette[i] = uint8_t(200 - i);
    images[1].width = 5, images[1].height = 2, images[1].format = PCX_FORMAT_RGBA8;
    images[1].stride = 20, images[1].pixels = rgba.data();
    images[2].width = 6, images[2].height = 4, images[2].format = PCX_FORMAT_RGB8;
    images[2].stride = 18, images[2].pixels = rgb.data();
    // Zeroed options leave the layout to the encoder for the second and third pages. Only the
    // first asks for one, four planes of 1 bit, whose 16 colours hold its 11.
    pcx_encode_options options[3] = {};
    options[0].bits_per_plane = 1;
    options[0].planes = 4;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_dcx_encode_memory(images, 3, options, &bytes, &size), PCX_OK);
    uint32_t count = 0;
    // The last argument may be null when the number of a bad page is not wanted.
    ASSERT_EQ(pcx_dcx_pages(bytes, size, &count, nullptr), PCX_OK);
    ASSERT_EQ(count, 3u);
    const int formats[3] = {PCX_FORMAT_INDEX, PCX_FORMAT_RGBA8, PCX_FORMAT_RGB8};
    const std::vector<uint8_t>* expected[3] = {&indices, &rgba, &rgb};
    // The first page has 4 planes of 1 bit and the second 4 for red, green, blue and alpha, so the
    // same count comes from two different layouts.
    const uint8_t planes[3] = {4, 4, 3};
    for (uint32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        pcx_info info;
        ASSERT_EQ(pcx_dcx_describe(bytes, size, p, nullptr, &info), PCX_OK);
        EXPECT_EQ(info.planes, planes[p]);
        pcx_options decode{};
        decode.format = formats[p];
        pcx_image image;
        ASSERT_EQ(pcx_dcx_decode(bytes, size, p, &decode, &image), PCX_OK);
        // The source rows have no gaps, so the stride is also the row length to compare.
        EXPECT_EQ(TightRows(image, images[p].stride), *expected[p]);
        if (p == 0) {
            EXPECT_EQ(std::memcmp(image.palette, images[0].palette, 33), 0);
        }
        pcx_image_free(&image);
    }
    pcx_free(bytes);

    // Each allocation failing in turn: PCX_EMEM and nothing held.
    struct Failing {
        int64_t calls = 0, failAt = -1, live = 0;
    } memory;
    // Captures nothing, which is what lets it become a plain function pointer; its counters come
    // in through the context. Size 0 frees and is not counted as a call.
    const pcx_realloc_fn counting = [](void* context, void* block, size_t length) -> void* {
        auto* m = static_cast<Failing*>(context);
        if (length == 0) {
            if (block != nullptr) --m->live;
            std::free(block);
            return nullptr;
        }
        if (m->calls++ == m->failAt) return nullptr;
        void* grown = std::realloc(block, length);
        if (grown != nullptr && block == nullptr) ++m->live;
        return grown;
    };
    // Each page has its own options, so all three get the counting function. One left out could
    // take memory that the count would miss.
    for (auto& o : options) {
        o.realloc_fn = counting;
        o.realloc_context = &memory;
    }
    ASSERT_EQ(pcx_dcx_encode_memory(images, 3, options, &bytes, &size), PCX_OK);
    counting(&memory, bytes, 0);
    EXPECT_EQ(memory.live, 0);
    // The number of requests in a clean run, used as the range of calls to fail. The free above
    // did not add to it.
    const int64_t calls = memory.calls;
    for (int64_t failAt = 0; failAt < calls; ++failAt) {
        memory = Failing{};
        memory.failAt = failAt;
        // Late values of failAt strike after earlier pages have been encoded, so this also shows
        // that their memory is released.
        EXPECT_EQ(pcx_dcx_encode_memory(images, 3, options, &bytes, &size), PCX_EMEM);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(memory.live, 0);
    }

    EXPECT_EQ(pcx_dcx_encode_memory(images, 0, nullptr, &bytes, &size), PCX_EINVAL);
    // One bad page in the middle refuses the whole file, and no partial result is handed back.
    images[1].format = 77;
    EXPECT_EQ(pcx_dcx_encode_memory(images, 3, nullptr, &bytes, &size), PCX_EFORMAT);
    EXPECT_EQ(bytes, nullptr);
}

}  // namespace
