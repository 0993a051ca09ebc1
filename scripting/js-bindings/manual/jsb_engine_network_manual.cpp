// jsb.Downloader.prototype.createDownloadFileTask(url, storagePath
// [, identifier]): starts a file task and answers its task object, or null
// when the downloader refused the task (its error callback has then already
// run with -1). The messages name the method by two names: scripts and log
// tools match that text, so it stays fixed.
#include "scripting/js-bindings/manual/jsb_engine_network_manual.h"

#include <cstdio>
#include <memory>
#include <string>

#include "network/Downloader.h"
#include "scripting/js-bindings/auto/jsb_engine_network_auto.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_conversions_downloader.h"

namespace {

engine::network::Downloader* downloaderOf(se::State& s)
{
    engine::network::Downloader* cobj = jsb_downloader_native_this(s);
    if (!cobj) {
        fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, 36,
                "js_engine_network_Downloader_createDownloadFileTask");
        fputs("js_network_Downloader_createDownloadFileTask : Invalid Native Object", stderr);
        fflush(stderr);
    }
    return cobj;
}

} // namespace

static bool js_engine_network_Downloader_createDownloadFileTask(se::State& s)
{
    engine::network::Downloader* cobj = downloaderOf(s);
    if (!cobj)
        return false;
    const se::ValueList& args = s.arguments();
    if (args.size() != 2 && args.size() != 3) {
        se::wrongArgumentCount(__FILE__, 70, static_cast<int>(args.size()), 3);
        return false;
    }
    std::string url, storagePath, identifier;
    jsb_unpack_string(args[0], &url);
    jsb_unpack_string(args[1], &storagePath);
    if (args.size() == 3)
        jsb_unpack_string(args[2], &identifier);
    // The texts' conversions may have run the script, which may have let
    // the downloader go.
    cobj = downloaderOf(s);
    if (!cobj)
        return false;
    std::shared_ptr<const engine::network::DownloadTask> task =
        cobj->createDownloadFileTask(url, storagePath, identifier);
    if (!task) {
        s.result().assignNull();
        return true;
    }
    jsb_downloader_file_task_started(cobj);
    jsb_pack_download_task(*task, &s.result());
    return true;
}

static JSValueRef js_engine_network_Downloader_createDownloadFileTask_entry(JSContextRef ctx, JSObjectRef,
                                                                            JSObjectRef self, size_t argc,
                                                                            const JSValueRef argv[], JSValueRef*)
{
    return se::functionEntry<js_engine_network_Downloader_createDownloadFileTask>(
        ctx, self, argc, argv, js_engine_network_Downloader_createDownloadFileTask_entry,
        "js_engine_network_Downloader_createDownloadFileTask", __FILE__, 74);
}

bool register_downloader_file_task(se::Object*)
{
    if (__jsb_engine_network_Downloader_proto)
        __jsb_engine_network_Downloader_proto->addFunction(
            "createDownloadFileTask", js_engine_network_Downloader_createDownloadFileTask_entry);
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
