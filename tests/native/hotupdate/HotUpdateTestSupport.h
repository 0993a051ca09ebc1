// Shared by the hot-update tests: a scratch folder per test, file helpers,
// and the file service's search paths restored after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/AsyncTaskPool.h"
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

// Waits until the jobs queued on the task pool's workers so far have run:
// a commit deletes what it replaced on a worker after its last event.
inline void waitForWorkers()
{
    using Type = engine::AsyncTaskPool::TaskType;
    engine::AsyncTaskPool* pool = engine::AsyncTaskPool::shared();
    if (!pool)
        return;
    std::vector<std::future<void>> ran;
    for (Type type : {Type::TASK_IO, Type::TASK_NETWORK, Type::TASK_OTHER}) {
        auto done = std::make_shared<std::promise<void>>();
        ran.push_back(done->get_future());
        pool->submit(type, [](void*) {}, nullptr, [done] { done->set_value(); });
    }
    for (auto& r : ran)
        r.wait();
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
        hutest::waitForWorkers();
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
