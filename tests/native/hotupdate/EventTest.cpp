// The hot-update event: stored values, and progress getters that read the
// raising manager's counters live and stay safe once the manager is gone.
#include <gtest/gtest.h>

#include <cmath>

#include "hotupdate/EventAssetsManagerEx.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::TransferProgress;

TEST(HotUpdateEvent, StoredValues)
{
    auto* event = new EventAssetsManagerEx("name", nullptr, EventAssetsManagerEx::EVENT_ASSET_FAILED, "key",
                                           "message", 28, 7);
    EXPECT_EQ(event->refCount(), 1);
    EXPECT_EQ(event->getEventCode(), 7);
    EXPECT_EQ(event->getAssetId(), "key");
    EXPECT_EQ(event->getMessage(), "message");
    EXPECT_EQ(event->getCURLECode(), 28);
    EXPECT_EQ(event->getCURLMCode(), 7);
    EXPECT_EQ(event->getAssetsManagerEx(), nullptr);
    event->dropRef();

    EventAssetsManagerEx bare("", nullptr, 5);
    EXPECT_EQ(bare.getAssetId(), "");
    EXPECT_EQ(bare.getMessage(), "");
    EXPECT_EQ(bare.getCURLECode(), 0);
    EXPECT_EQ(bare.getCURLMCode(), 0);
}

TEST(HotUpdateEvent, ProgressIsReadLiveAndEndsWithTheManager)
{
    // The events only use the manager's address to find its counters.
    alignas(16) static char storage[16];
    auto* manager = reinterpret_cast<AssetsManagerEx*>(storage);
    std::shared_ptr<TransferProgress> counters = TransferProgress::attach(manager);

    EventAssetsManagerEx event("", manager, EventAssetsManagerEx::EVENT_PROGRESS);
    EXPECT_EQ(event.getAssetsManagerEx(), manager);
    // Before any transfer both fractions divide 0 by 0.
    EXPECT_TRUE(std::isnan(event.getPercent()));
    EXPECT_TRUE(std::isnan(event.getPercentByFile()));

    counters->totalBytes = 400;
    counters->downloadedBytes = 100;
    counters->totalFiles = 8;
    counters->waitingFiles = 6;
    counters->resuming = true;
    EXPECT_EQ(event.getTotalBytes(), 400);
    EXPECT_EQ(event.getDownloadedBytes(), 100);
    EXPECT_EQ(event.getTotalFiles(), 8);
    EXPECT_EQ(event.getDownloadedFiles(), 2);
    EXPECT_TRUE(event.isResuming());
    EXPECT_FLOAT_EQ(event.getPercent(), 0.25f);
    EXPECT_FLOAT_EQ(event.getPercentByFile(), 0.25f);

    // A later event of the same manager sees the same counters.
    counters->waitingFiles = 0;
    EventAssetsManagerEx later("", manager, EventAssetsManagerEx::EVENT_ALL_DONE);
    EXPECT_FLOAT_EQ(event.getPercentByFile(), 1.0f);
    EXPECT_FLOAT_EQ(later.getPercentByFile(), 1.0f);

    TransferProgress::detach(manager);
    counters.reset();
    EXPECT_EQ(event.getAssetsManagerEx(), nullptr);
    EXPECT_EQ(event.getTotalFiles(), 0);
    EXPECT_FALSE(event.isResuming());

    // A new manager at the same address is not the one the event knew.
    auto reborn = TransferProgress::attach(manager);
    reborn->totalFiles = 3;
    EXPECT_EQ(event.getAssetsManagerEx(), nullptr);
    EXPECT_EQ(event.getTotalFiles(), 0);
    TransferProgress::detach(manager);
}
