// Worker threads resolve names while the main thread changes the search
// lists, and read files while it swaps a folder under them: every answer must
// be one of the real files, and ThreadSanitizer must see no race (build with
// -DENGINE_TSAN=ON).
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <thread>

using filetest::FilesTest;
using filetest::writeFile;

namespace {

// Swaps two folders the way a hot update puts its release in place: one
// exchange, or (where a file system lacks it) renames through `aside`, which
// leave `live` naming nothing for a moment.
void swapFolders(engine::FileUtils* fu, const std::string& live, const std::string& next, const std::string& aside,
                 bool exchange) {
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

} // namespace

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
            swapFolders(fu, live, next, aside, exchange);
        }
        stop = true;
        for (std::thread& r : readers) {
            r.join();
        }
        EXPECT_EQ(wrong.load(), 0) << "of " << reads.load() << " reads";
    }
}

// Every other read of the service across the same swaps: listings, folder
// and file tests and sizes, by relative name (after the first, a hit of the
// resolved paths) and by absolute path. Each gives one side whole: a listing
// holds all sixteen entries of one folder (never a shorter or mixed one), the
// folder exists, and a file exists with one side's size.
TEST_F(FilesTest, ListingsAndLooksAcrossAFolderSwapGiveOneSideWhole) {
    const std::string live = path("live"), next = path("next"), aside = path("aside");
    // The first letters of the entries' names ("." and ".." included), in
    // order: one side's sixteen files, whole, in any order.
    auto sides = [](const std::vector<std::string>& entries, size_t from) {
        std::string letters;
        for (size_t i = from; i < entries.size(); ++i) {
            std::string entry = entries[i];
            if (entry.size() > 1 && entry.back() == '/') {
                entry.pop_back();
            }
            letters += entry.substr(entry.rfind('/') + 1, 1);
        }
        std::sort(letters.begin(), letters.end());
        return letters;
    };
    for (int i = 0; i < 16; ++i) {
        writeFile(live + "/sub/a" + std::to_string(i), "A");
        writeFile(next + "/sub/b" + std::to_string(i), "BB");
    }
    writeFile(live + "/f", "A");
    writeFile(next + "/f", "BB");
    fu->setSearchPaths({live});

    struct Read {
        const char* what;
        std::function<bool()> wholeOneSide;
    };
    const std::vector<Read> reads = {
        {"listFiles", [&] {
             const std::string letters = sides(fu->listFiles("sub"), 0);
             return letters == ".." + std::string(16, 'a') || letters == ".." + std::string(16, 'b');
         }},
        {"listFilesRecursively", [&] {
             std::vector<std::string> files = {"kept"};
             fu->listFilesRecursively("sub", &files);
             const std::string letters = sides(files, 1);
             return files[0] == "kept" && (letters == std::string(16, 'a') || letters == std::string(16, 'b'));
         }},
        {"isDirectoryExist", [&] { return fu->isDirectoryExist("sub"); }},
        {"getFileSize", [&] {
             const int64_t size = fu->getFileSize("f");
             return size == 1 || size == 2;
         }},
        {"getFileSize of a full path", [&] {
             const int64_t size = fu->getFileSize(live + "/f");
             return size == 1 || size == 2;
         }},
        {"isFileExist of a full path", [&] { return fu->isFileExist(live + "/f"); }},
    };

    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "one exchange" : "a pair of renames");
        std::atomic<bool> stop{false};
        std::vector<std::atomic<long>> done(reads.size()), wrong(reads.size());
        std::vector<std::thread> readers;
        for (size_t r = 0; r < reads.size(); ++r) {
            readers.emplace_back([&, r] {
                while (!stop.load()) {
                    if (!reads[r].wholeOneSide()) {
                        ++wrong[r];
                    }
                    ++done[r];
                }
            });
        }
        auto fewest = [&] {
            long least = LONG_MAX;
            for (const auto& d : done) {
                least = std::min(least, d.load());
            }
            return least;
        };
        for (int swap = 0; swap < 500 || fewest() < 2000; ++swap) {
            swapFolders(fu, live, next, aside, exchange);
        }
        stop = true;
        for (std::thread& r : readers) {
            r.join();
        }
        for (size_t r = 0; r < reads.size(); ++r) {
            EXPECT_EQ(wrong[r].load(), 0) << reads[r].what << ": of " << done[r].load() << " reads";
        }
    }
}
