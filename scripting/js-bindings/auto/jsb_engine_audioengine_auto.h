// The audio engine's script classes in "jsb": AudioProfile and AudioEngine.
#pragma once

namespace se {
class Object;
} // namespace se

bool js_register_audioengine_AudioProfile(se::Object* ns);
bool js_register_audioengine_AudioEngine(se::Object* ns);
// Module 8 of the module list: both classes into "jsb" (made when missing).
bool register_audio_classes(se::Object* global);
