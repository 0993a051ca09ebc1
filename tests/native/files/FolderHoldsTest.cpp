// A folder an update is replacing (FolderHolds): the file service's changes
// there are refused at the call, a hold begins only once the changes under
// way there have ended, and a change never waits for a hold.
#include "TestSupport.h"

#include "platform/FolderHolds.h"

#include <chrono>
#include <future>
#include <thread>

using engine::FolderHolds;
using filetest::FilesTest;
using filetest::readFile;
using filetest::writeFile;

// What the game may do through the file service while the folder is held,
// and after.
TEST_F(FilesTest, AHeldFolderRefusesChangesAtTheCall) {
    const std::string held = path("w/store");
    writeFile(held + "/save/a.txt", "a");
    std::filesystem::create_directories(path("w/x"));
    std::filesystem::create_directories(held + "/sub");
    std::filesystem::create_directory_symlink(held + "/sub", path("w/y"));
    std::filesystem::create_directory_symlink(held, path("w/alias"));
    FolderHolds::hold(held);
    const struct {
        const char* what;
        bool answer;
        std::function<bool()> call;
    } cases[] = {
        {"a write", false, [&] { return fu->writeStringToFile("x", held + "/save/b.txt"); }},
        {"a write through a link", false, [&] { return fu->writeStringToFile("x", path("w/alias/save/c.txt")); }},
        {"a write with .. in its path", false, [&] { return fu->writeStringToFile("x", path("w/x/../store/d.txt")); }},
        // Up from where the link leads: into the held folder.
        {"a write with .. after a link", false, [&] { return fu->writeStringToFile("x", path("w/y/../e.txt")); }},
        {"a removal", false, [&] { return fu->removeFile(held + "/save/a.txt"); }},
        {"a rename out", false, [&] { return fu->renameFile(held + "/save/a.txt", path("w/a.txt")); }},
        {"a new folder", false, [&] { return fu->createDirectory(held + "/made"); }},
        {"the removal of a folder holding it", false, [&] { return fu->removeDirectory(path("w")); }},
        {"the folder itself made again", true, [&] { return fu->createDirectory(held); }},
        {"a write beside it", true, [&] { return fu->writeStringToFile("x", path("w/beside.txt")); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.answer) << c.what;
    EXPECT_EQ(readFile(held + "/save/a.txt"), "a");
    EXPECT_FALSE(std::filesystem::exists(held + "/save/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(held + "/made"));
    FolderHolds::release(held);
    EXPECT_TRUE(fu->writeStringToFile("x", held + "/save/b.txt"));
    EXPECT_TRUE(fu->removeFile(held + "/save/a.txt"));
}

// A hold waits for a change under way in its folder (it is listed after
// it), while changes elsewhere go on meanwhile without waiting and a change
// in the folder asked meanwhile is refused at once.
TEST_F(FilesTest, AHoldBeginsOnceTheChangesUnderWayHaveEnded) {
    const std::string held = path("store");
    std::filesystem::create_directories(held);
    auto* underWay = new FolderHolds::Change({held + "/a.txt"});
    ASSERT_TRUE(underWay->allowed());
    std::promise<void> began;
    std::thread holder([&] {
        FolderHolds::hold(held);
        began.set_value();
    });
    std::future<void> holding = began.get_future();
    // Asked after the hold: refused in the folder, let in elsewhere, neither
    // waiting for the change under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (;;) {
        FolderHolds::Change inside({held + "/b.txt"});
        if (!inside.allowed())
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the hold was never asked";
        std::this_thread::yield();
    }
    {
        FolderHolds::Change elsewhere({path("other.txt")});
        EXPECT_TRUE(elsewhere.allowed());
    }
    EXPECT_EQ(holding.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the hold began with a change under way in its folder";
    delete underWay;
    EXPECT_EQ(holding.wait_for(std::chrono::seconds(240)), std::future_status::ready);
    holder.join();
    FolderHolds::release(held);
    FolderHolds::Change after({held + "/b.txt"});
    EXPECT_TRUE(after.allowed());
}
