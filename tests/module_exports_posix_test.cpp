// The shared module exports the three entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(ModuleExports, DynamicSymbolTableHoldsExactlyTheEntryPoints) {
    const std::string command = std::string("nm -D --defined-only ") + PCX_MODULE_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char address[128], type[8], name[384];
        if (sscanf(line, "%127s %7s %383s", address, type, name) == 3) names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    // The version node the linker adds for the version script is not a symbol of ours.
    names.erase("VERS_1.0");
    const std::set<std::string> expected = {"_TQPcxFileInfo", "_TQPcxFileLoad", "_TQPcxFileSave"};
    EXPECT_EQ(names, expected);
}
