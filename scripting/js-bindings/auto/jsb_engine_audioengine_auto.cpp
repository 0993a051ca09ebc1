// Generated bindings of the audio engine: the script class "AudioProfile"
// (a constructible record of three properties) and "AudioEngine" (28 static
// functions over engine::AudioEngine), both in "jsb".
//
// Every binding is one line of the generated-binding family
// (jsb_auto_binding.h); play2d takes its trailing defaults, preload and
// getProfile take their forms. Script functions given as callbacks become
// jsb_auto::ScriptCallbackTarget bridges, called on the main thread and only
// in the script context they came from. The AudioProfile accessors first make
// sure that their this object is an AudioProfile.
#include "scripting/js-bindings/auto/jsb_engine_audioengine_auto.h"

#include <functional>
#include <string>

#include "audio/AudioEngine.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "scripting/script-engine/SeApi.h"

using engine::AudioEngine;
using engine::AudioProfile;

namespace {

// False (reported as a missing native object) when the call's this object
// carries a native object of another class: an accessor must not read that
// object as a profile. A this without a native object is left to the
// accessor's own check.
bool thisIsProfile(se::State& s, const jsb_auto::Site& site)
{
    if (!s.nativeThis())
        return true;
    se::Class* cls = jsb_auto::ClassOf<AudioProfile>::current();
    se::Object* self = s.scriptThis();
    if (cls && self && self->isInstanceOf(cls))
        return true;
    se::bindingError(site.file, site.line, site.name, "Invalid Native Object");
    return false;
}

} // namespace

// A property over a field of AudioProfile, converted by the field's type.
#define JSB_AUDIO_PROFILE_PROPERTY(field, getter, setter)                                           \
    static bool getter(se::State& s)                                                                \
    {                                                                                               \
        return thisIsProfile(s, JSB_AUTO_SITE(getter)) &&                                           \
               jsb_auto::getterBody<AudioProfile, &AudioProfile::field>(s, JSB_AUTO_SITE(getter));  \
    }                                                                                               \
    static bool setter(se::State& s)                                                                \
    {                                                                                               \
        return thisIsProfile(s, JSB_AUTO_SITE(setter)) &&                                           \
               jsb_auto::setterBody<AudioProfile, &AudioProfile::field>(s, JSB_AUTO_SITE(setter));  \
    }                                                                                               \
    JSB_ADD_ACCESSOR(AudioProfile, #field, getter, setter)

// --- AudioProfile -------------------------------------------------------------------

JSB_AUDIO_PROFILE_PROPERTY(name, js_audioengine_AudioProfile_get_name, js_audioengine_AudioProfile_set_name)
JSB_AUDIO_PROFILE_PROPERTY(maxInstances, js_audioengine_AudioProfile_get_maxInstances,
                           js_audioengine_AudioProfile_set_maxInstances)
JSB_AUDIO_PROFILE_PROPERTY(minDelay, js_audioengine_AudioProfile_get_minDelay,
                           js_audioengine_AudioProfile_set_minDelay)
// Takes no arguments of its own: what is passed reaches only "_ctor".
JSB_CONSTRUCTOR(AudioProfile, js_audioengine_AudioProfile_constructor)
// Deletes only a profile the constructor made; the engine's own are referred to.
JSB_FINALIZER(AudioProfile, js_audioengine_AudioProfile_finalize)
JSB_REGISTER_CLASS(AudioProfile, js_register_audioengine_AudioProfile, "AudioProfile", void)

// --- AudioEngine ---------------------------------------------------------------------

JSB_STATIC(AudioEngine, lazyInit, js_audioengine_AudioEngine_lazyInit)
JSB_STATIC(AudioEngine, setCurrentTime, js_audioengine_AudioEngine_setCurrentTime)
JSB_STATIC(AudioEngine, getVolume, js_audioengine_AudioEngine_getVolume)
JSB_STATIC(AudioEngine, uncache, js_audioengine_AudioEngine_uncache)
JSB_STATIC(AudioEngine, resumeAll, js_audioengine_AudioEngine_resumeAll)
JSB_STATIC(AudioEngine, stopAll, js_audioengine_AudioEngine_stopAll)
JSB_STATIC(AudioEngine, pause, js_audioengine_AudioEngine_pause)
JSB_STATIC(AudioEngine, end, js_audioengine_AudioEngine_end)
JSB_STATIC(AudioEngine, getMaxAudioInstance, js_audioengine_AudioEngine_getMaxAudioInstance)
JSB_STATIC(AudioEngine, isEnabled, js_audioengine_AudioEngine_isEnabled)
JSB_STATIC(AudioEngine, getCurrentTime, js_audioengine_AudioEngine_getCurrentTime)
JSB_STATIC(AudioEngine, setMaxAudioInstance, js_audioengine_AudioEngine_setMaxAudioInstance)
JSB_STATIC(AudioEngine, isLoop, js_audioengine_AudioEngine_isLoop)
JSB_STATIC(AudioEngine, pauseAll, js_audioengine_AudioEngine_pauseAll)
JSB_STATIC(AudioEngine, uncacheAll, js_audioengine_AudioEngine_uncacheAll)
JSB_STATIC(AudioEngine, setVolume, js_audioengine_AudioEngine_setVolume)
// (path) or (path, callback); a callback that is not a function loads
// without notice.
JSB_STATIC_FORMS(AudioEngine, "preload", js_audioengine_AudioEngine_preload,
                 JSB_FORM(static_cast<void (*)(const std::string&)>(&AudioEngine::preload)),
                 JSB_FORM(static_cast<void (*)(const std::string&, const std::function<void(bool)>&)>(
                     &AudioEngine::preload)))
JSB_STATIC(AudioEngine, setEnabled, js_audioengine_AudioEngine_setEnabled)
// (path [, loop [, volume [, profile]]]).
JSB_STATIC_DEFAULTS(AudioEngine, play2d, js_audioengine_AudioEngine_play2d, false, 1.0f, nullptr)
JSB_STATIC(AudioEngine, getState, js_audioengine_AudioEngine_getState)
JSB_STATIC(AudioEngine, resume, js_audioengine_AudioEngine_resume)
JSB_STATIC(AudioEngine, stop, js_audioengine_AudioEngine_stop)
JSB_STATIC(AudioEngine, getDuration, js_audioengine_AudioEngine_getDuration)
JSB_STATIC(AudioEngine, setLoop, js_audioengine_AudioEngine_setLoop)
JSB_STATIC(AudioEngine, getDefaultProfile, js_audioengine_AudioEngine_getDefaultProfile)
// A callback that is not a function stores none.
JSB_STATIC(AudioEngine, setFinishCallback, js_audioengine_AudioEngine_setFinishCallback)
// By name only: every value converts to a name (7 names the profile "7").
JSB_STATIC_FORMS(AudioEngine, "getProfile", js_audioengine_AudioEngine_getProfile,
                 JSB_FORM(static_cast<AudioProfile* (*)(const std::string&)>(&AudioEngine::getProfile)))
JSB_STATIC(AudioEngine, getPlayingAudioCount, js_audioengine_AudioEngine_getPlayingAudioCount)
JSB_REGISTER_CLASS(AudioEngine, js_register_audioengine_AudioEngine, "AudioEngine", void)

bool register_audio_classes(se::Object* global)
{
    se::Value jsbValue;
    se::Object* ns = jsb_auto::namespaceObject(global, "jsb", &jsbValue);
    js_register_audioengine_AudioProfile(ns);
    js_register_audioengine_AudioEngine(ns);
    // Sounds that outlived a restart of the scripts are looked after again.
    AudioEngine::rearmAfterRestart();
    return true;
}
