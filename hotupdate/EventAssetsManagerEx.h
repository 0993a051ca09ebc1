// engine::extension::EventAssetsManagerEx, one outcome of the hot updater as
// the script's event callback receives it: a code, the asset it concerns, a
// message and the downloader's two error codes. Its progress getters read
// the raising manager's counters at the moment they are called; once that
// manager is gone they read as an empty transfer and getAssetsManagerEx
// answers null.
#pragma once

#include <memory>
#include <string>

#include "base/Ref.h"
#include "hotupdate/TransferProgress.h"

namespace engine {
namespace extension {

class AssetsManagerEx;

class EventAssetsManagerEx : public Ref {
public:
    enum EventCode : int {
        EVENT_LOCAL_MANIFEST_MISSING = 0,
        EVENT_MANIFEST_FETCH_FAILED = 1,
        EVENT_MANIFEST_UNREADABLE = 2,
        EVENT_NEWER_VERSION = 3,
        EVENT_NOTHING_NEWER = 4,
        EVENT_PROGRESS = 5,
        EVENT_ASSET_DONE = 6,
        EVENT_ASSET_FAILED = 7,
        EVENT_ALL_DONE = 8,
        EVENT_FINISHED_WITH_FAILURES = 9,
        EVENT_UNZIP_FAILED = 10,
    };

    // The event name is accepted and not kept.
    EventAssetsManagerEx(const std::string& eventName, AssetsManagerEx* manager, const int& code,
                         const std::string& assetId = "", const std::string& message = "", int errorCode = 0,
                         int internalCode = 0);

    int getEventCode() const { return _eventCode; }
    // Null when the event has no manager or the manager is gone.
    AssetsManagerEx* getAssetsManagerEx() const;
    const std::string& getMessage() const { return _message; }
    const std::string& getAssetId() const { return _assetId; }
    int getCURLECode() const { return _errorCode; }
    int getCURLMCode() const { return _internalCode; }

    // Live values of the manager's transfer.
    double getDownloadedBytes() const;
    double getTotalBytes() const;
    int getDownloadedFiles() const;
    int getTotalFiles() const;
    bool isResuming() const;
    // Fractions from 0 to 1; not a number while the totals are 0.
    float getPercent() const;
    float getPercentByFile() const;

private:
    TransferProgress progress() const;

    int _eventCode;
    AssetsManagerEx* _manager;
    std::weak_ptr<const TransferProgress> _progress;
    std::string _message;
    std::string _assetId;
    int _errorCode;
    int _internalCode;
};

} // namespace extension
} // namespace engine
