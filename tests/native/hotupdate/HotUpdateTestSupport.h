// Shared by the hot-update tests: a scratch folder per test, file helpers,
// and the file service's search paths restored after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileUtils.h"

namespace hutest {

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace hutest

class HotUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hotupdate_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = std::string(pattern) + "/";
        files = engine::FileUtils::getInstance();
        savedSearchPaths = files->getOriginalSearchPaths();
    }

    void TearDown() override
    {
        files->setSearchPaths(savedSearchPaths);
        std::filesystem::remove_all(scratch);
    }

    std::string write(const std::string& relative, const std::string& contents)
    {
        hutest::writeFile(scratch + relative, contents);
        files->purgeCachedEntries();
        return scratch + relative;
    }

    engine::FileUtils* files = nullptr;
    std::string scratch;
    std::vector<std::string> savedSearchPaths;
};
