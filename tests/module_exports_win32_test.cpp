// The shape of the Windows binaries, read from the PE files themselves: machine, DLL names,
// export tables (the module's three entry points at ordinals 1 to 3, undecorated; the host
// services and no test hook), the DLLs each one imports, and what every shipped binary
// carries: no symbols or debug sections, a version resource with the project's version, and
// a subsystem version that is the oldest Windows its imports allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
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
    uint32_t symbols = 0;                     // entries of the COFF symbol table (0 when stripped)
    std::vector<std::string> sections;        // names; "/N" names a long one in the string table
    uint32_t subsystemVersion = 0;            // major << 16 | minor
    uint32_t osVersion = 0;                   // major << 16 | minor
    Bytes versionResource;                    // the RT_VERSION resource's bytes; empty for none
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
    image.symbols = Le(b, pe + 16, 4);
    const size_t optional = pe + 24;
    if (Le(b, optional, 2) != 0x10B) throw std::runtime_error("not a PE32 optional header");
    image.osVersion = Le(b, optional + 40, 2) << 16 | Le(b, optional + 42, 2);
    image.subsystemVersion = Le(b, optional + 48, 2) << 16 | Le(b, optional + 50, 2);
    std::vector<Section> sections;
    for (size_t i = 0; i < sectionCount; ++i) {
        const size_t at = optional + optionalSize + 40 * i;
        sections.push_back(
            {Le(b, at + 12, 4), Le(b, at + 8, 4), Le(b, at + 20, 4), Le(b, at + 16, 4)});
        std::string name;
        for (size_t c = 0; c < 8 && b.at(at + c) != 0; ++c) name += static_cast<char>(b[at + c]);
        image.sections.push_back(name);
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
    // Resources: type, name and language directories down to the first RT_VERSION entry.
    if (const uint32_t rva = Le(b, directories + 16, 4); rva != 0) {
        const size_t root = OffsetOf(sections, rva);
        const auto entries = [&](size_t dir) { return Le(b, dir + 12, 2) + Le(b, dir + 14, 2); };
        for (size_t i = 0; i < entries(root); ++i) {
            const size_t entry = root + 16 + 8 * i;
            if (Le(b, entry, 4) != 16) continue;  // RT_VERSION
            size_t node = Le(b, entry + 4, 4);
            while ((node & 0x80000000u) != 0) {  // a directory: take its first entry
                const size_t dir = root + (node & 0x7FFFFFFFu);
                if (entries(dir) == 0) throw std::runtime_error("empty resource directory");
                node = Le(b, dir + 16 + 4, 4);
            }
            const size_t data = root + node;
            const size_t at = OffsetOf(sections, Le(b, data, 4));
            const size_t size = Le(b, data + 4, 4);
            if (at + size > b.size()) throw std::runtime_error("resource past the end");
            image.versionResource.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                                         b.begin() + static_cast<std::ptrdiff_t>(at + size));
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
// Every binary that is installed: the module, the host library, the programs and the codec
// library's DLL.
std::vector<std::string> ShippedBinaries() {
    std::vector<std::string> paths;
    const std::string list = PCX_SHIPPED_BINARIES;
    for (size_t from = 0; from <= list.size();) {
        const size_t bar = std::min(list.find('|', from), list.size());
        paths.push_back(list.substr(from, bar - from));
        from = bar + 1;
    }
    return paths;
}
const std::vector<std::string> kShipped = ShippedBinaries();

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of("/\\") + 1);
}

// The fixed part of a version resource (VS_FIXEDFILEINFO), found by its signature.
struct FixedVersion {
    uint32_t fileMs = 0, fileLs = 0, productMs = 0, productLs = 0, fileType = 0;
};

bool ReadFixedVersion(const Bytes& resource, FixedVersion* out) {
    for (size_t at = 0; at + 52 <= resource.size(); at += 4) {
        if (Le(resource, at, 4) != 0xFEEF04BDu) continue;
        out->fileMs = Le(resource, at + 8, 4);
        out->fileLs = Le(resource, at + 12, 4);
        out->productMs = Le(resource, at + 16, 4);
        out->productLs = Le(resource, at + 20, 4);
        out->fileType = Le(resource, at + 36, 4);
        return true;
    }
    return false;
}

// Whether the resource holds the text as UTF-16, as its string values are.
bool HoldsText(const Bytes& resource, const std::string& text) {
    Bytes wide;
    for (char c : text) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    return std::search(resource.begin(), resource.end(), wide.begin(), wide.end()) !=
           resource.end();
}

// The project's version as a resource gives it: major << 16 | minor, then patch << 16.
std::pair<uint32_t, uint32_t> ProjectVersion() {
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(PCX_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch) != 3) {
        throw std::runtime_error("unreadable project version");
    }
    return {major << 16 | minor, patch << 16};
}

// kernel32 calls that need a Windows later than XP (5.1), with the first version that has
// them: those the toolchain's runtime and this project's code can come to import.
const std::map<std::string, uint32_t> kLaterKernelCalls = {
    {"GetTickCount64", 0x60000},
    {"AcquireSRWLockExclusive", 0x60000},
    {"AcquireSRWLockShared", 0x60000},
    {"ReleaseSRWLockExclusive", 0x60000},
    {"ReleaseSRWLockShared", 0x60000},
    {"InitializeSRWLock", 0x60000},
    {"InitializeConditionVariable", 0x60000},
    {"SleepConditionVariableCS", 0x60000},
    {"SleepConditionVariableSRW", 0x60000},
    {"WakeConditionVariable", 0x60000},
    {"WakeAllConditionVariable", 0x60000},
    {"InitOnceExecuteOnce", 0x60000},
    {"GetFinalPathNameByHandleA", 0x60000},
    {"GetFinalPathNameByHandleW", 0x60000},
    {"GetFileInformationByHandleEx", 0x60000},
    {"SetFileInformationByHandle", 0x60000},
    {"CreateSymbolicLinkA", 0x60000},
    {"CreateSymbolicLinkW", 0x60000},
    {"GetCurrentProcessorNumber", 0x60000},
    {"TryAcquireSRWLockExclusive", 0x60001},
    {"TryAcquireSRWLockShared", 0x60001},
    {"GetSystemTimePreciseAsFileTime", 0x60002},
    {"CreateFile2", 0x60002},
};
constexpr uint32_t kWindowsXp = 0x50001;

std::string VersionText(uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFFu);
}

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

// The host library exports its documented services and nothing else: the test hooks
// (HostDebug*) are in its test build only. The programs export nothing.
TEST(PeShape, ShippedBinariesExportNoTestHooks) {
    const std::set<std::string> services = {
        "CovertDotI2M",   "CovertDotM2I",     "DataFileClose",  "DataFileCreateOpen",
        "DataFileDelete", "DataFileReadOpen", "DataFileSize",   "DibNumColors",
        "GetDibPalSize",  "GetErrorStatus",   "GetImageKind",   "PercentDlgClose",
        "PercentDlgOpen", "PercentProgress",  "SetErrorStatus", "__hread",
        "__hwrite"};
    std::set<std::string> hostExports;
    for (const auto& [name, ordinal] : ReadPe(kHost).exports) hostExports.insert(name);
    EXPECT_EQ(hostExports, services);
    for (const std::string& path : kShipped) {
        const PeImage image = ReadPe(path);
        for (const auto& [name, ordinal] : image.exports) {
            EXPECT_EQ(name.find("Debug"), std::string::npos) << BaseName(path) << ": " << name;
        }
        if ((image.characteristics & kImageDll) == 0) {
            EXPECT_TRUE(image.exports.empty()) << BaseName(path) << " exports functions";
        }
    }
}

// Release binaries carry no symbol table and no debug sections (mingw names those .debug_*,
// or /N when the name is long), and a version resource: the project's version, the right
// file type, and the file's own name.
TEST(PeShape, ShippedBinariesAreStrippedAndCarryTheirVersion) {
    const auto [versionMs, versionLs] = ProjectVersion();
    for (const std::string& path : kShipped) {
        SCOPED_TRACE(BaseName(path));
        const PeImage image = ReadPe(path);
        EXPECT_EQ(image.symbols, 0u);
        for (const std::string& section : image.sections) {
            EXPECT_NE(section.rfind(".debug", 0), 0u) << section;
            EXPECT_NE(section.rfind("/", 0), 0u) << "a long-named section: " << section;
        }
        ASSERT_FALSE(image.versionResource.empty()) << "no VERSIONINFO resource";
        FixedVersion fixed;
        ASSERT_TRUE(ReadFixedVersion(image.versionResource, &fixed));
        EXPECT_EQ(fixed.fileMs, versionMs);
        EXPECT_EQ(fixed.fileLs, versionLs);
        EXPECT_EQ(fixed.productMs, versionMs);
        EXPECT_EQ(fixed.productLs, versionLs);
        EXPECT_EQ(fixed.fileType, (image.characteristics & kImageDll) != 0 ? 2u : 1u)
            << "VFT_DLL or VFT_APP";
        EXPECT_TRUE(HoldsText(image.versionResource, PCX_PROJECT_VERSION));
        EXPECT_TRUE(HoldsText(image.versionResource, BaseName(path))) << "OriginalFilename";
    }
}

// Each binary's PE header names the one oldest Windows the install runs on: the newest that
// any shipped binary's kernel32 imports need (XP at the least), no later. No program imports
// SetSystemTime, which the static winpthread would bring with its clock.
TEST(PeShape, SubsystemVersionIsTheOldestWindowsTheImportsAllow) {
    uint32_t needed = kWindowsXp;
    std::string neededBy = "nothing later than XP";
    for (const std::string& path : kShipped) {
        for (const auto& [dll, names] : ReadPe(path).imports) {
            if (Lower(dll) != "kernel32.dll") continue;
            for (const std::string& name : names) {
                const auto later = kLaterKernelCalls.find(name);
                if (later != kLaterKernelCalls.end() && later->second > needed) {
                    needed = later->second;
                    neededBy = BaseName(path) + " imports " + name;
                }
            }
            EXPECT_EQ(names.count("SetSystemTime"), 0u) << BaseName(path);
        }
    }
    for (const std::string& path : kShipped) {
        const PeImage image = ReadPe(path);
        EXPECT_EQ(VersionText(image.subsystemVersion), VersionText(needed))
            << BaseName(path) << "; " << neededBy;
        EXPECT_EQ(VersionText(image.osVersion), VersionText(needed))
            << BaseName(path) << "; " << neededBy;
    }
}

}  // namespace
