// The shared module exports the three entry points and nothing else, and the built libraries
// and tool look for libraries only in directories they name.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// The names a shared object exports, from its dynamic symbol table.
std::set<std::string> DynamicSymbols(const char* file) {
    const std::string command = std::string("nm -D --defined-only ") + file;
    FILE* pipe = popen(command.c_str(), "r");
    std::set<std::string> names;
    if (pipe == nullptr) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char address[128], type[8], name[384];
        if (sscanf(line, "%127s %7s %383s", address, type, name) == 3) names.insert(name);
    }
    if (pclose(pipe) != 0) names.clear();
    return names;
}

TEST(ModuleExports, DynamicSymbolTableHoldsExactlyTheEntryPoints) {
    std::set<std::string> names = DynamicSymbols(PCX_MODULE_PATH);
    // The version node the linker adds for the version script is not a symbol of ours.
    names.erase("VERS_1.0");
    const std::set<std::string> expected = {"_TQPcxFileInfo", "_TQPcxFileLoad", "_TQPcxFileSave"};
    EXPECT_EQ(names, expected);
}

// The shipped host library has its services and none of the test build's debug interface.
TEST(ModuleExports, HostLibraryExportsNoTestHooks) {
    const std::set<std::string> names = DynamicSymbols(PCX_HOST_PATH);
    EXPECT_EQ(names.count("GetErrorStatus"), 1u);
    EXPECT_EQ(names.count("DataFileReadOpen"), 1u);
    for (const std::string& name : names) {
        EXPECT_EQ(name.find("HostDebug"), std::string::npos) << name;
    }
}

// An empty entry in a library search path is the current directory: a program run in a
// folder of downloaded files would load a library planted there.
TEST(ModuleExports, LibrarySearchPathsHaveNoEmptyEntry) {
    for (const char* file : {PCX_MODULE_PATH, PCX_HOST_PATH, PCX_TOOL_PATH}) {
        const std::string command = std::string("readelf -d ") + file;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[1024];
        int paths = 0;
        while (fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text = line;
            if (text.find("(RUNPATH)") == std::string::npos &&
                text.find("(RPATH)") == std::string::npos)
                continue;
            ++paths;
            const size_t open = text.find('[');
            const size_t close = text.rfind(']');
            ASSERT_TRUE(open != std::string::npos && close > open) << text;
            const std::string list = ":" + text.substr(open + 1, close - open - 1) + ":";
            EXPECT_EQ(list.find("::"), std::string::npos) << file << ": " << text;
        }
        EXPECT_EQ(pclose(pipe), 0) << command;
        EXPECT_LE(paths, 1) << file;
    }
}
