// An include path never climbs out of a folder with "..": the layers are kept apart by
// the folders each library may include from, and "db/../ui/prompter.h" or
// "../ui/prompter.h" would walk around them. Every source and header under src/, tests/
// and bench/ is read; a failure names the file and line of each such include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The path of an #include line when it contains "..". Read by hand: libstdc++'s regex
// trips the sanitizer build's warnings (-Werror).
std::optional<std::string> climbingInclude(const std::string& line)
{
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    const std::string directive = "include";
    if (at == std::string::npos || line.compare(at, directive.size(), directive) != 0)
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + directive.size());
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<'))
        return std::nullopt;
    const std::size_t end = line.find(line[at] == '"' ? '"' : '>', at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    std::string path = line.substr(at + 1, end - at - 1);
    if (path.find("..") == std::string::npos)
        return std::nullopt;
    return path;
}

// "file:line: #include path" for every climbing include of the files under folder.
std::vector<std::string> climbingIncludes(const fs::path& root, const fs::path& folder)
{
    static const std::vector<std::string> kinds{".cpp", ".h", ".hpp", ".c", ".cc", ".inc"};
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string kind = entry.path().extension().string();
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number)
            if (const std::optional<std::string> path = climbingInclude(line))
                found.push_back(fs::relative(entry.path(), root).generic_string() + ':' +
                                std::to_string(number) + ": #include " + *path);
    }
    return found;
}

TEST(IncludePaths, AClimbingPathIsFoundInEveryFormOfAnInclude)
{
    const struct {
        const char* line;
        std::optional<std::string> path;
    } cases[] = {
        {R"(#include "../ui/prompter.h")", "../ui/prompter.h"},
        {R"(#include "db/../ui/prompter.h")", "db/../ui/prompter.h"},
        {R"(  #  include <core/../../src/ui/prompter.h>)", "core/../../src/ui/prompter.h"},
        {"#include\t\"..\\ui\\prompter.h\"", "..\\ui\\prompter.h"},
        {R"(#include "ui/prompter.h")", std::nullopt},
        {R"(#include <QString>)", std::nullopt},
        {R"(// see ../ui/prompter.h)", std::nullopt},
        {R"(const char* up = "../ui";)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(climbingInclude(c.line), c.path);
    }
}

TEST(IncludePaths, NoSourceOrHeaderClimbsOutOfAFolder)
{
    const fs::path root(TESSAVO_SOURCE_DIR);
    for (const char* folder : {"src", "tests", "bench"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(fs::is_directory(root / folder));
        std::string list;
        for (const std::string& found : climbingIncludes(root, root / folder))
            list += found + '\n';
        EXPECT_TRUE(list.empty()) << "include paths with \"..\" walk around the layers:\n" << list;
    }
}

}  // namespace
