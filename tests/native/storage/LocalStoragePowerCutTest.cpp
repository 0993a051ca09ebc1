// A save that returned is on disk: the power going at once after it (an
// emulated power cut of a loop-mounted ext4, the store's writer killed) takes
// nothing back.
#include "storage/LocalStorage.h"

#include "../support/LoopDisk.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

TEST(KvStorePowerCut, ASaveThatReturnedSurvivesAPowerCut)
{
    testsupport::LoopDisk disk;
    if (!disk.usable())
        GTEST_SKIP() << disk.why();
    const std::string folder = disk.path() + "/writable";
    std::filesystem::create_directories(folder);
    const std::string db = folder + "/jsb.sqlite";

    int saved[2];
    ASSERT_EQ(pipe(saved), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(saved[0]);
        engine::kvStoreOpen(db);
        const bool put = engine::kvStorePut("coins", "120") && engine::kvStorePut("save", "level 1") &&
                         engine::kvStorePut("save", "level 2");
        const char said = put ? 'y' : 'n';
        if (write(saved[1], &said, 1) != 1)
            _exit(1);
        // The game goes on; the power goes now.
        for (;;)
            pause();
    }
    ASSERT_GT(child, 0);
    close(saved[1]);
    char said = 0;
    const bool heard = read(saved[0], &said, 1) == 1;
    close(saved[0]);
    const bool cut = disk.cutPower(child);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(heard && said == 'y') << "the saves did not return true";
    ASSERT_TRUE(cut) << "the disk could not be copied at the cut";
    ASSERT_TRUE(disk.boot()) << "the disk did not come back after the cut";

    engine::kvStoreOpen(db);
    std::string save, coins;
    const bool foundSave = engine::kvStoreGet("save", save);
    const bool foundCoins = engine::kvStoreGet("coins", coins);
    engine::kvStoreClose();
    EXPECT_TRUE(foundSave && foundCoins);
    EXPECT_EQ(save, "level 2");
    EXPECT_EQ(coins, "120");
}

} // namespace
