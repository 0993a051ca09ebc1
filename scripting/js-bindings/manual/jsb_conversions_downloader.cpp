// Conversions of the downloader's records (see the header).
#include "scripting/js-bindings/manual/jsb_conversions_downloader.h"

#include "scripting/script-engine/Object.h"

bool jsb_unpack_downloader_hints(const se::Value& value, engine::network::DownloaderHints* out)
{
    se::Value count, timeout, suffix;
    se::Object* object = value.asObject();
    if (object && object->readProperty("countOfMaxProcessingTasks", &count) && count.isNumber() &&
        object->readProperty("timeoutInSeconds", &timeout) && timeout.isNumber() &&
        object->readProperty("tempFileNameSuffix", &suffix) && suffix.isString()) {
        out->countOfMaxProcessingTasks = count.asUint32();
        out->timeoutInSeconds = timeout.asUint32();
        out->tempFileNameSuffix = suffix.asString();
        return true;
    }
    out->countOfMaxProcessingTasks = 0;
    out->timeoutInSeconds = 0;
    out->tempFileNameSuffix.clear();
    return false;
}

bool jsb_pack_download_task(const engine::network::DownloadTask& task, se::Value* out)
{
    // Rooted from its creation: every property write may run the collector,
    // and the new object is reachable from nowhere else until the script
    // holds it.
    se::ObjectHolder object(se::Object::makePlainObject());
    if (!object) {
        out->assignUndefined();
        return false;
    }
    object->writeProperty("identifier", se::Value(task.identifier));
    object->writeProperty("requestURL", se::Value(task.requestURL));
    object->writeProperty("storagePath", se::Value(task.storagePath));
    out->assignObject(object, true);
    return true;
}
