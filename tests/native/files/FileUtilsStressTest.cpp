// Worker threads resolve names while the main thread changes the search
// lists, and read files while it swaps a folder under them: every answer must
// be one of the real files, and ThreadSanitizer must see no race (build with
// -DENGINE_TSAN=ON).
#include "TestSupport.h"

#include <atomic>
#include <cstdio>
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

// A folder under the search paths swapped for another while worker threads
// read through it (as a hot update puts its next release in place): each
// read gives a name's file as one side of the swap has it, never "" and
// never a mix, whether the swap is one exchange of the two folders or, where
// a file system lacks that, a pair of renames that leaves the path empty in
// between; a reader that resolved a name just before the swap and opens it
// just after is read again. Names 0-7 are in both folders, 8-15 only in the
// first (the bundle's copy shows through once it is swapped out), 16-23 only
// in the second.
TEST_F(FilesTest, ReadsAcrossAFolderSwapGiveOneSideWhole) {
    constexpr int kNames = 24;
    const std::string live = path("live"), next = path("next"), aside = path("aside");
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "f" + std::to_string(i);
        writeFile(path("bundle/" + name), "R");
        if (i < 16) {
            writeFile(live + "/" + name, "A");
        }
        if (i < 8 || i >= 16) {
            writeFile(next + "/" + name, "B");
        }
    }
    fu->setSearchPaths({live, path("bundle")});
    // What each side reads for a name.
    auto sideA = [](int i) { return i < 16 ? "A" : "R"; };
    auto sideB = [](int i) { return i < 8 || i >= 16 ? "B" : "R"; };

    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "one exchange" : "a pair of renames");
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0}, wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&, t] {
                for (int round = 0; !stop.load(); ++round) {
                    const int i = (round * 7 + t) % kNames;
                    const std::string name = "f" + std::to_string(i);
                    const std::string text = fu->getStringFromFile(name);
                    const bool exists = fu->isFileExist(name);
                    ++reads;
                    if ((text != sideA(i) && text != sideB(i)) || !exists) {
                        ++wrong;
                    }
                }
            });
        }
        // The main thread swaps the two folders back and forth.
        for (int swap = 0; swap < 500 || reads.load() < 10000; ++swap) {
            fu->changeUnderReaders([&] {
                if (exchange) {
                    ASSERT_EQ(renameat2(AT_FDCWD, live.c_str(), AT_FDCWD, next.c_str(), RENAME_EXCHANGE), 0);
                } else {
                    ASSERT_EQ(rename(live.c_str(), aside.c_str()), 0);
                    ASSERT_EQ(rename(next.c_str(), live.c_str()), 0);
                    ASSERT_EQ(rename(aside.c_str(), next.c_str()), 0);
                }
            });
        }
        stop = true;
        for (std::thread& r : readers) {
            r.join();
        }
        EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
    }
}
