// The shape of the Windows binaries, read from the PE files themselves: machine, DLL names,
// export tables (the module's three entry points at ordinals 1 to 3, undecorated) and the
// DLLs each one imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The parts of a 32-bit PE file these tests look at.
struct PeImage {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    std::string exportName;                   // the DLL name its export table gives
    uint32_t exportedFunctions = 0;           // entries of the export address table
    std::map<std::string, uint32_t> exports;  // name -> ordinal
    // DLL -> names imported from it; an import by ordinal is listed as "#N".
    std::map<std::string, std::set<std::string>> imports;
};

uint32_t Le(const Bytes& b, size_t at, size_t width) {
    if (at + width > b.size()) throw std::runtime_error("read past the end of the file");
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

size_t OffsetOf(const std::vector<Section>& sections, uint32_t rva) {
    for (const Section& s : sections) {
        const uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
            return s.rawOffset + (rva - s.virtualAddress);
        }
    }
    throw std::runtime_error("address outside every section");
}

std::string TextAt(const Bytes& b, size_t at) {
    std::string text;
    while (Le(b, at, 1) != 0) text += static_cast<char>(b[at++]);
    return text;
}

PeImage ReadPe(const std::string& path) {
    const Bytes b = ReadFileBytes(path);
    PeImage image;
    if (Le(b, 0, 2) != 0x5A4D) throw std::runtime_error("no MZ header");
    const size_t pe = Le(b, 0x3C, 4);
    if (Le(b, pe, 4) != 0x00004550) throw std::runtime_error("no PE signature");
    image.machine = static_cast<uint16_t>(Le(b, pe + 4, 2));
    const size_t sectionCount = Le(b, pe + 6, 2);
    const size_t optionalSize = Le(b, pe + 20, 2);
    image.characteristics = static_cast<uint16_t>(Le(b, pe + 22, 2));
    const size_t optional = pe + 24;
    if (Le(b, optional, 2) != 0x10B) throw std::runtime_error("not a PE32 optional header");
    std::vector<Section> sections;
    for (size_t i = 0; i < sectionCount; ++i) {
        const size_t at = optional + optionalSize + 40 * i;
        sections.push_back(
            {Le(b, at + 12, 4), Le(b, at + 8, 4), Le(b, at + 20, 4), Le(b, at + 16, 4)});
    }
    const size_t directories = optional + 96;

    if (const uint32_t rva = Le(b, directories, 4); rva != 0) {
        const size_t dir = OffsetOf(sections, rva);
        image.exportName = TextAt(b, OffsetOf(sections, Le(b, dir + 12, 4)));
        const uint32_t base = Le(b, dir + 16, 4);
        image.exportedFunctions = Le(b, dir + 20, 4);
        const uint32_t names = Le(b, dir + 24, 4);
        const size_t nameTable = OffsetOf(sections, Le(b, dir + 32, 4));
        const size_t ordinalTable = OffsetOf(sections, Le(b, dir + 36, 4));
        for (uint32_t i = 0; i < names; ++i) {
            const std::string name = TextAt(b, OffsetOf(sections, Le(b, nameTable + 4 * i, 4)));
            image.exports[name] = base + Le(b, ordinalTable + 2 * i, 2);
        }
    }

    if (const uint32_t rva = Le(b, directories + 8, 4); rva != 0) {
        for (size_t desc = OffsetOf(sections, rva); Le(b, desc + 12, 4) != 0; desc += 20) {
            std::set<std::string>& names =
                image.imports[TextAt(b, OffsetOf(sections, Le(b, desc + 12, 4)))];
            const uint32_t lookup = Le(b, desc, 4) != 0 ? Le(b, desc, 4) : Le(b, desc + 16, 4);
            for (size_t thunk = OffsetOf(sections, lookup); Le(b, thunk, 4) != 0; thunk += 4) {
                const uint32_t entry = Le(b, thunk, 4);
                if ((entry & 0x80000000u) != 0) {
                    names.insert("#" + std::to_string(entry & 0xFFFFu));
                } else {
                    names.insert(TextAt(b, OffsetOf(sections, entry) + 2));  // after the hint
                }
            }
        }
    }
    return image;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::set<std::string> ImportedDlls(const PeImage& image) {
    std::set<std::string> dlls;
    for (const auto& [dll, names] : image.imports) dlls.insert(Lower(dll));
    return dlls;
}

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kImageDll = 0x2000;

const std::string kModule = PCX_MODULE_PATH;
const std::string kHost = PCX_HOST_PATH;

TEST(PeShape, ModuleExportsExactlyTheEntryPointsAtOrdinalsOneToThree) {
    const PeImage module = ReadPe(kModule);
    EXPECT_EQ(module.machine, kMachineI386);
    EXPECT_NE(module.characteristics & kImageDll, 0);
    EXPECT_EQ(module.exportName, "Tq7Pcx.dll");
    const std::map<std::string, uint32_t> expected = {
        {"_TQPcxFileInfo", 1}, {"_TQPcxFileLoad", 2}, {"_TQPcxFileSave", 3}};
    EXPECT_EQ(module.exports, expected);
    EXPECT_EQ(module.exportedFunctions, 3u) << "an export by ordinal only";
}

TEST(PeShape, ModuleImportsOnlyTheSystemAndTheHostLibraryByName) {
    const PeImage module = ReadPe(kModule);
    const PeImage host = ReadPe(kHost);
    EXPECT_EQ(ImportedDlls(module),
              (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "tq7com.dll"}));
    // Every host service by name, and each one the host library exports.
    std::set<std::string> hostExports;
    for (const auto& [name, ordinal] : host.exports) hostExports.insert(name);
    for (const auto& [dll, names] : module.imports) {
        if (Lower(dll) != "tq7com.dll") continue;
        EXPECT_EQ(dll, "Tq7Com.dll");
        EXPECT_FALSE(names.empty());
        for (const std::string& name : names) {
            EXPECT_NE(name[0], '#') << "imported by ordinal: " << name;
            EXPECT_EQ(hostExports.count(name), 1u) << name << " is not exported by Tq7Com.dll";
        }
    }
    // The entry points go through kernel32's global memory and exceptions.
    const auto kernel =
        std::find_if(module.imports.begin(), module.imports.end(),
                     [](const auto& dll) { return Lower(dll.first) == "kernel32.dll"; });
    ASSERT_NE(kernel, module.imports.end());
    for (const char* name : {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalFree",
                             "RaiseException", "RtlUnwind"}) {
        EXPECT_EQ(kernel->second.count(name), 1u) << name;
    }
}

TEST(PeShape, HostLibraryImportsOnlyTheSystemAndExportsUndecoratedNames) {
    const PeImage host = ReadPe(kHost);
    EXPECT_EQ(host.machine, kMachineI386);
    EXPECT_NE(host.characteristics & kImageDll, 0);
    EXPECT_EQ(host.exportName, "Tq7Com.dll");
    EXPECT_EQ(ImportedDlls(host), (std::set<std::string>{"kernel32.dll", "msvcrt.dll"}));
    for (const char* name :
         {"DataFileReadOpen", "DataFileCreateOpen", "DataFileClose", "DataFileSize",
          "DataFileDelete", "__hread", "__hwrite", "PercentDlgOpen", "PercentProgress",
          "PercentDlgClose", "SetErrorStatus", "GetErrorStatus", "GetImageKind"}) {
        EXPECT_EQ(host.exports.count(name), 1u) << name;
    }
    for (const auto& [name, ordinal] : host.exports) {
        EXPECT_EQ(name.find('@'), std::string::npos) << name;
    }
}

}  // namespace
