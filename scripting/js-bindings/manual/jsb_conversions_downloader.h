// Conversions of the downloader's records: the hints a script passes to
// new jsb.Downloader(hints), and the task objects scripts receive. Same
// shapes as the rest of the conversion family (jsb_conversions.h).
// Main thread only.
#pragma once

#include "network/Downloader.h"
#include "scripting/script-engine/Value.h"

// An object with the Number "countOfMaxProcessingTasks" and
// "timeoutInSeconds" and the String "tempFileNameSuffix". A missing or
// mistyped property (or a value that is not an object) fails and leaves
// {0, 0, ""}, not the fields read before it.
bool jsb_unpack_downloader_hints(const se::Value& value, engine::network::DownloaderHints* out);

// A new plain object {identifier, requestURL, storagePath}: a snapshot.
bool jsb_pack_download_task(const engine::network::DownloadTask& task, se::Value* out);
