// Generated-style bindings of the audio engine: the script class
// "AudioProfile" (a constructible record of three properties) and
// "AudioEngine" (28 static functions over engine::AudioEngine), both in
// "jsb".
//
// Functions with one exact argument form are one line of the generated form
// (jsb_auto_binding.h); play2d (1 to 4 arguments), preload (1 or 2),
// getProfile and setFinishCallback keep hand-written bodies. Script functions
// given as callbacks are held by a bridge that calls them on the main thread,
// and only while the script context they came from is alive.
#include "scripting/js-bindings/auto/jsb_engine_audioengine_auto.h"

#include <memory>
#include <string>
#include <typeinfo>

#include "audio/AudioEngine.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/script-engine/SeApi.h"

se::Object* __jsb_engine_AudioProfile_proto = nullptr;
se::Class* __jsb_engine_AudioProfile_class = nullptr;
se::Object* __jsb_engine_AudioEngine_proto = nullptr;
se::Class* __jsb_engine_AudioEngine_class = nullptr;

using engine::AudioEngine;
using engine::AudioProfile;

namespace {

// A script function held for a native callback, with the this object of the
// call that handed it over (not protected) and the script context it belongs
// to. The copy of the function keeps it protected while the bridge lives.
class ScriptCallback {
public:
    ScriptCallback(se::Object* thisObject, const se::Value& function)
        : _thisObject(thisObject, false), _function(function), _vmId(se::ScriptEngine::shared()->vmId())
    {
    }

    void call(const se::ValueList& args) const
    {
        se::ScriptEngine* engine = se::ScriptEngine::shared();
        // A callback from an earlier script context (before a restart) has
        // nothing left to call.
        if (!engine->isValid() || engine->vmId() != _vmId)
            return;
        engine->flushPendingException();
        se::ScriptScope scope;
        se::Object* thisObject = _thisObject.isObject() ? _thisObject.asObject() : nullptr;
        _function.asObject()->invoke(args, thisObject);
        engine->flushPendingException();
    }

    // A bridge for a callable argument, else null (no callback).
    static std::shared_ptr<ScriptCallback> make(se::State& s, const se::Value& argument)
    {
        if (!argument.isObject() || !argument.asObject()->isCallable())
            return nullptr;
        return std::make_shared<ScriptCallback>(s.scriptThis(), argument);
    }

private:
    se::Value _thisObject;
    se::Value _function;
    uint32_t _vmId;
};

std::function<void(bool)> preloadBridge(se::State& s, const se::Value& argument)
{
    std::shared_ptr<ScriptCallback> bridge = ScriptCallback::make(s, argument);
    if (!bridge)
        return nullptr;
    return [bridge](bool succeed) {
        se::ValueList args;
        args.emplace_back(succeed);
        bridge->call(args);
    };
}

std::function<void(int, const std::string&)> finishBridge(se::State& s, const se::Value& argument)
{
    std::shared_ptr<ScriptCallback> bridge = ScriptCallback::make(s, argument);
    if (!bridge)
        return nullptr;
    return [bridge](int audioID, const std::string& filePath) {
        se::ValueList args;
        args.emplace_back(static_cast<int32_t>(audioID));
        args.emplace_back(filePath);
        bridge->call(args);
    };
}

// The profile behind the call's this object; null (reported as a missing
// native object) when this is not an AudioProfile: an accessor called on an
// object of another class must not read that object as a profile.
AudioProfile* profileOf(se::State& s)
{
    if (!s.nativeThis() || !__jsb_engine_AudioProfile_class)
        return nullptr;
    se::Object* self = s.scriptThis();
    if (!self || !self->isInstanceOf(__jsb_engine_AudioProfile_class))
        return nullptr;
    return static_cast<AudioProfile*>(s.nativeThis());
}

} // namespace

// --- AudioProfile ------------------------------------------------------------------

static bool js_audioengine_AudioProfile_get_name(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    jsb_pack_string(cobj->name, &s.result());
    return true;
}
SE_GETTER(js_audioengine_AudioProfile_get_name)

static bool js_audioengine_AudioProfile_set_name(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    std::string value;
    SE_CHECK_NEW_VALUE(jsb_unpack_string(s.arguments()[0], &value));
    cobj->name = value;
    return true;
}
SE_SETTER(js_audioengine_AudioProfile_set_name)

static bool js_audioengine_AudioProfile_get_maxInstances(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    jsb_pack_uint32(cobj->maxInstances, &s.result());
    return true;
}
SE_GETTER(js_audioengine_AudioProfile_get_maxInstances)

static bool js_audioengine_AudioProfile_set_maxInstances(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    uint32_t value = 0;
    SE_CHECK_NEW_VALUE(jsb_unpack_uint32(s.arguments()[0], &value));
    cobj->maxInstances = value;
    return true;
}
SE_SETTER(js_audioengine_AudioProfile_set_maxInstances)

static bool js_audioengine_AudioProfile_get_minDelay(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    jsb_pack_double(cobj->minDelay, &s.result());
    return true;
}
SE_GETTER(js_audioengine_AudioProfile_get_minDelay)

static bool js_audioengine_AudioProfile_set_minDelay(se::State& s)
{
    AudioProfile* cobj = profileOf(s);
    SE_CHECK_NATIVE(cobj);
    double value = 0;
    SE_CHECK_NEW_VALUE(jsb_unpack_double(s.arguments()[0], &value));
    cobj->minDelay = value;
    return true;
}
SE_SETTER(js_audioengine_AudioProfile_set_minDelay)

// Takes no arguments of its own: what is passed reaches only "_ctor".
static bool js_audioengine_AudioProfile_constructor(se::State& s)
{
    auto* cobj = new AudioProfile();
    s.scriptThis()->bindNative(cobj);
    se::ScriptOwnedNativeMap::insert(cobj);
    return true;
}
SE_CONSTRUCTOR(js_audioengine_AudioProfile_constructor, __jsb_engine_AudioProfile_class)

// Profiles of the engine (default and named) are only referred to: only one
// made by the constructor is deleted.
static bool js_audioengine_AudioProfile_finalize(se::State& s)
{
    se::deleteIfScriptOwned<AudioProfile>(s.nativeThis());
    return true;
}
SE_FINALIZER(js_audioengine_AudioProfile_finalize)

bool js_register_audioengine_AudioProfile(se::Object* ns)
{
    auto* cls = se::Class::make("AudioProfile", ns, nullptr, SE_ENTRY(js_audioengine_AudioProfile_constructor));
    cls->addAccessor("name", SE_ENTRY(js_audioengine_AudioProfile_get_name),
                     SE_ENTRY(js_audioengine_AudioProfile_set_name));
    cls->addAccessor("maxInstances", SE_ENTRY(js_audioengine_AudioProfile_get_maxInstances),
                     SE_ENTRY(js_audioengine_AudioProfile_set_maxInstances));
    cls->addAccessor("minDelay", SE_ENTRY(js_audioengine_AudioProfile_get_minDelay),
                     SE_ENTRY(js_audioengine_AudioProfile_set_minDelay));
    cls->setFinalizer(SE_ENTRY(js_audioengine_AudioProfile_finalize));
    cls->publish();
    jsb_class_registry_insert(typeid(AudioProfile).name(), cls);
    __jsb_engine_AudioProfile_proto = cls->prototypeObject();
    __jsb_engine_AudioProfile_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

// --- AudioEngine ---------------------------------------------------------------------

JSB_AUTO_STATIC(js_audioengine_AudioEngine_lazyInit, AudioEngine, lazyInit)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_setCurrentTime, AudioEngine, setCurrentTime)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_getVolume, AudioEngine, getVolume)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_uncache, AudioEngine, uncache)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_resumeAll, AudioEngine, resumeAll)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_stopAll, AudioEngine, stopAll)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_pause, AudioEngine, pause)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_end, AudioEngine, end)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_getMaxAudioInstance, AudioEngine, getMaxAudioInstance)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_isEnabled, AudioEngine, isEnabled)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_getCurrentTime, AudioEngine, getCurrentTime)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_setMaxAudioInstance, AudioEngine, setMaxAudioInstance)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_isLoop, AudioEngine, isLoop)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_pauseAll, AudioEngine, pauseAll)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_uncacheAll, AudioEngine, uncacheAll)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_setVolume, AudioEngine, setVolume)

// (path) or (path, callback); a callback that is not a function loads
// without notice.
static bool js_audioengine_AudioEngine_preload(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string path;
        jsb_unpack_string(args[0], &path);
        AudioEngine::preload(path);
        return true;
    }
    if (argc == 2) {
        std::string path;
        jsb_unpack_string(args[0], &path);
        AudioEngine::preload(path, preloadBridge(s, args[1]));
        return true;
    }
    SE_REPORT_WRONG_ARGC_ONLY(argc);
    return false;
}
SE_FUNCTION(js_audioengine_AudioEngine_preload)

JSB_AUTO_STATIC(js_audioengine_AudioEngine_setEnabled, AudioEngine, setEnabled)

// (path [, loop [, volume [, profile]]]): loop false, volume 1 and no
// profile by default.
static bool js_audioengine_AudioEngine_play2d(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc >= 1 && argc <= 4) {
        std::string path;
        bool loop = false;
        float volume = 1.0f;
        AudioProfile* profile = nullptr;
        bool ok = jsb_unpack_string(args[0], &path);
        if (argc > 1)
            ok &= jsb_unpack_bool(args[1], &loop);
        if (argc > 2)
            ok &= jsb_unpack_float(args[2], &volume);
        if (argc > 3)
            ok &= jsb_unwrap_native(args[3], &profile);
        SE_CHECK_ARGS(ok);
        jsb_pack_int32(AudioEngine::play2d(path, loop, volume, profile), &s.result());
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 4);
    return false;
}
SE_FUNCTION(js_audioengine_AudioEngine_play2d)

JSB_AUTO_STATIC(js_audioengine_AudioEngine_getState, AudioEngine, getState)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_resume, AudioEngine, resume)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_stop, AudioEngine, stop)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_getDuration, AudioEngine, getDuration)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_setLoop, AudioEngine, setLoop)
JSB_AUTO_STATIC(js_audioengine_AudioEngine_getDefaultProfile, AudioEngine, getDefaultProfile)

// (id, callback): the callback is converted first; a value that is not a
// function stores no callback.
static bool js_audioengine_AudioEngine_setFinishCallback(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 2) {
        std::function<void(int, const std::string&)> callback = finishBridge(s, args[1]);
        int32_t audioID = 0;
        SE_CHECK_ARGS(jsb_unpack_int32(args[0], &audioID));
        AudioEngine::setFinishCallback(audioID, callback);
        return true;
    }
    SE_REPORT_WRONG_ARGC(argc, 2);
    return false;
}
SE_FUNCTION(js_audioengine_AudioEngine_setFinishCallback)

// By name only: every value converts to a name (7 names the profile "7").
static bool js_audioengine_AudioEngine_getProfile(se::State& s)
{
    const auto& args = s.arguments();
    size_t argc = args.size();
    if (argc == 1) {
        std::string name;
        jsb_unpack_string(args[0], &name);
        bool ok = jsb_wrap_native(AudioEngine::getProfile(name), &s.result());
        SE_CHECK_ARGS(ok);
        return true;
    }
    SE_REPORT_WRONG_ARGC_ONLY(argc);
    return false;
}
SE_FUNCTION(js_audioengine_AudioEngine_getProfile)

JSB_AUTO_STATIC(js_audioengine_AudioEngine_getPlayingAudioCount, AudioEngine, getPlayingAudioCount)

bool js_register_audioengine_AudioEngine(se::Object* ns)
{
    auto* cls = se::Class::make("AudioEngine", ns, nullptr, nullptr);
    cls->addStaticMethod("lazyInit", SE_ENTRY(js_audioengine_AudioEngine_lazyInit));
    cls->addStaticMethod("setCurrentTime", SE_ENTRY(js_audioengine_AudioEngine_setCurrentTime));
    cls->addStaticMethod("getVolume", SE_ENTRY(js_audioengine_AudioEngine_getVolume));
    cls->addStaticMethod("uncache", SE_ENTRY(js_audioengine_AudioEngine_uncache));
    cls->addStaticMethod("resumeAll", SE_ENTRY(js_audioengine_AudioEngine_resumeAll));
    cls->addStaticMethod("stopAll", SE_ENTRY(js_audioengine_AudioEngine_stopAll));
    cls->addStaticMethod("pause", SE_ENTRY(js_audioengine_AudioEngine_pause));
    cls->addStaticMethod("end", SE_ENTRY(js_audioengine_AudioEngine_end));
    cls->addStaticMethod("getMaxAudioInstance", SE_ENTRY(js_audioengine_AudioEngine_getMaxAudioInstance));
    cls->addStaticMethod("isEnabled", SE_ENTRY(js_audioengine_AudioEngine_isEnabled));
    cls->addStaticMethod("getCurrentTime", SE_ENTRY(js_audioengine_AudioEngine_getCurrentTime));
    cls->addStaticMethod("setMaxAudioInstance", SE_ENTRY(js_audioengine_AudioEngine_setMaxAudioInstance));
    cls->addStaticMethod("isLoop", SE_ENTRY(js_audioengine_AudioEngine_isLoop));
    cls->addStaticMethod("pauseAll", SE_ENTRY(js_audioengine_AudioEngine_pauseAll));
    cls->addStaticMethod("uncacheAll", SE_ENTRY(js_audioengine_AudioEngine_uncacheAll));
    cls->addStaticMethod("setVolume", SE_ENTRY(js_audioengine_AudioEngine_setVolume));
    cls->addStaticMethod("preload", SE_ENTRY(js_audioengine_AudioEngine_preload));
    cls->addStaticMethod("setEnabled", SE_ENTRY(js_audioengine_AudioEngine_setEnabled));
    cls->addStaticMethod("play2d", SE_ENTRY(js_audioengine_AudioEngine_play2d));
    cls->addStaticMethod("getState", SE_ENTRY(js_audioengine_AudioEngine_getState));
    cls->addStaticMethod("resume", SE_ENTRY(js_audioengine_AudioEngine_resume));
    cls->addStaticMethod("stop", SE_ENTRY(js_audioengine_AudioEngine_stop));
    cls->addStaticMethod("getDuration", SE_ENTRY(js_audioengine_AudioEngine_getDuration));
    cls->addStaticMethod("setLoop", SE_ENTRY(js_audioengine_AudioEngine_setLoop));
    cls->addStaticMethod("getDefaultProfile", SE_ENTRY(js_audioengine_AudioEngine_getDefaultProfile));
    cls->addStaticMethod("setFinishCallback", SE_ENTRY(js_audioengine_AudioEngine_setFinishCallback));
    cls->addStaticMethod("getProfile", SE_ENTRY(js_audioengine_AudioEngine_getProfile));
    cls->addStaticMethod("getPlayingAudioCount", SE_ENTRY(js_audioengine_AudioEngine_getPlayingAudioCount));
    cls->publish();
    jsb_class_registry_insert(typeid(AudioEngine).name(), cls);
    __jsb_engine_AudioEngine_proto = cls->prototypeObject();
    __jsb_engine_AudioEngine_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}

bool register_audio_classes(se::Object* global)
{
    se::Value jsbValue;
    se::Object* ns = jsb_auto::namespaceObject(global, "jsb", &jsbValue);
    js_register_audioengine_AudioProfile(ns);
    js_register_audioengine_AudioEngine(ns);
    return true;
}
