// Worker threads resolve names while the main thread changes the search
// lists: every answer must be one of the real files, and ThreadSanitizer must
// see no race (build with -DENGINE_TSAN=ON).
#include "TestSupport.h"

#include <atomic>
#include <thread>

using filetest::FilesTest;
using filetest::writeFile;

TEST_F(FilesTest, ResolvingWhileSearchPathsChange) {
    constexpr int kNames = 16;
    for (int i = 0; i < kNames; ++i) {
        writeFile(path("a/f" + std::to_string(i)), "a");
        writeFile(path("b/hd/f" + std::to_string(i)), "b");
    }
    fu->setSearchPaths({path("a")});

    constexpr int kRounds = 20000;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::atomic<long> resolved{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::string name = "f" + std::to_string((round + t) % kNames);
                std::string full = fu->fullPathForFilename(name);
                if (full.empty()) {
                    continue; // a moment with no list that holds the file
                }
                ++resolved;
                if (full != path("a/" + name) && full != path("b/hd/" + name)) {
                    ++wrong;
                }
                if (round % 64 == 0) {
                    fu->isFileExist(name);
                    fu->isDirectoryExist("hd");
                }
            }
            ++finished;
        });
    }

    // The main thread keeps changing the lists for as long as the workers run.
    for (int i = 0; finished.load() < 3; ++i) {
        switch (i % 5) {
        case 0: fu->setSearchPaths({path("b")}); break;
        case 1: fu->setSearchResolutionsOrder({i % 2 ? "hd" : "sd"}); break;
        case 2: fu->addSearchPath(path("a"), i % 3 == 0); break;
        case 3: fu->purgeCachedEntries(); break;
        case 4: fu->replaceFilenameAliases({}); break;
        }
        (void)fu->getSearchPaths();
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(resolved.load(), 0);
}
