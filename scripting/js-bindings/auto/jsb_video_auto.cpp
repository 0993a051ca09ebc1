// Generated bindings of the video module: jsb.VideoPlayer, one script object
// per engine::VideoPlayer, which it owns through the reference it was born
// with (dropped by the finalizer). A listener given to addEventListener is
// called on the main thread with the player as this and no arguments; it is
// kept rooted while the player keeps it and tied to the player through
// jsb.registerNativeRef when the scripts provide it.
#include "scripting/js-bindings/auto/jsb_video_auto.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "ui/VideoPlayer.h"

using engine::VideoPlayer;

JSB_METHOD(VideoPlayer, setFrame, js_video_VideoPlayer_setFrame)
JSB_METHOD(VideoPlayer, play, js_video_VideoPlayer_play)
JSB_METHOD(VideoPlayer, pause, js_video_VideoPlayer_pause)
JSB_METHOD(VideoPlayer, setKeepAspectRatioEnabled, js_video_VideoPlayer_setKeepAspectRatioEnabled)
JSB_METHOD(VideoPlayer, currentTime, js_video_VideoPlayer_currentTime)
JSB_METHOD(VideoPlayer, setFullScreenEnabled, js_video_VideoPlayer_setFullScreenEnabled)
JSB_METHOD(VideoPlayer, addEventListener, js_video_VideoPlayer_addEventListener)
JSB_METHOD(VideoPlayer, stop, js_video_VideoPlayer_stop)
JSB_METHOD(VideoPlayer, setURL, js_video_VideoPlayer_setURL)
JSB_METHOD(VideoPlayer, isKeepAspectRatioEnabled, js_video_VideoPlayer_isKeepAspectRatioEnabled)
JSB_METHOD(VideoPlayer, onPlayEvent, js_video_VideoPlayer_onPlayEvent)
JSB_METHOD(VideoPlayer, duration, js_video_VideoPlayer_duration)
JSB_METHOD(VideoPlayer, setVisible, js_video_VideoPlayer_setVisible)
JSB_METHOD(VideoPlayer, seekTo, js_video_VideoPlayer_seekTo)

#include <atomic>

// A player with a movie holds a pipeline, its threads and frames: about 6 MB
// the collector cannot see. Told at once, a player the script drops is
// collected (and its movie stopped) as soon as that much memory would be,
// not only after the scripts have made garbage of their own.
constexpr size_t kVideoPlayerCost = 6 * 1024 * 1024;
static std::atomic<size_t> reportedExtraMemory{0};

size_t jsb_video_reportedExtraMemory() { return reportedExtraMemory.load(); }

static bool js_video_VideoPlayer_constructor(se::State& s)
{
    if (!::jsb_auto::constructorBody<VideoPlayer>(s))
        return false;
    if (se::ScriptEngine* engine = se::ScriptEngine::shared())
        if (engine->context()) {
            engine->reportNativeMemory(kVideoPlayerCost);
            reportedExtraMemory += kVideoPlayerCost;
        }
    return true;
}
JSB_ADD_CONSTRUCTOR(VideoPlayer, js_video_VideoPlayer_constructor)
JSB_FINALIZER(VideoPlayer, js_video_VideoPlayer_finalize)
JSB_REGISTER_CLASS(VideoPlayer, js_register_video_VideoPlayer, "VideoPlayer", void)

bool register_videoplayer_class(se::Object* global)
{
    se::Value holder;
    se::Object* ns = jsb_auto::namespaceObject(global, "jsb", &holder);
    js_register_video_VideoPlayer(ns);
    return true;
}
