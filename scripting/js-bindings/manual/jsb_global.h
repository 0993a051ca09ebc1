// The scripts' global environment and how scripts are read.
//
// - Script files: the four script-file hooks of the engine. A script is read
//   from its compiled form (same path, ".jsc" in place of the extension)
//   when that file exists: XXTEA-deciphered under the script cipher key and
//   inflated when the payload is gzip data; otherwise from the plain file.
// - Modules: "require" runs a file in the global scope; "requireModule"
//   loads a file once as a module with its own exports and directory
//   (doModuleRequire, moduleCache).
// - jsb_register_global_variables: the first registrar of every launch; it
//   makes "jsb", "__gl", "performance", the platform queries and life-cycle
//   functions, the image worker pool, and the clean-up hooks that release
//   them again.
//
// Everything runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/Value.h"

namespace engine {
class ThreadPool;
}

// --- script files ---------------------------------------------------------------

// The key of compiled scripts; start-up sets it from the settings file before
// any script runs. The next read uses a new key.
void jsb_set_script_cipher_key(const std::string& key);
// Installs the script-file hooks in the engine once; later calls do nothing.
void jsb_init_file_operation_delegate();
// Runs the file (read through the hooks) under its path as file name.
bool jsb_eval_script_file(const std::string& path, se::Value* result);
// The path without the extension of its last component ("lib.old/util.js"
// gives "lib.old/util"; a name whose only dot is its first character, as
// ".env", keeps it).
std::string jsb_strip_file_extension(const std::string& path);
// The compiled-script path of a path: stripped, then ".jsc".
std::string jsb_compiled_script_path(const std::string& path);

// --- modules -----------------------------------------------------------------------

// Module exports by the module file's full path (Undefined for a module whose
// evaluation failed). Emptied at every engine clean-up.
extern std::unordered_map<std::string, se::Value> moduleCache;

// Loads path as a module (resolved against the search paths, then against
// currentScriptDir) and answers its exports, from the cache when present.
bool doModuleRequire(const std::string& path, se::Value* exports, const std::string& currentScriptDir);

// Rewrites each nested "requireModule(args)" call of a module's text into
// "requireModule(args, currentScriptDir)": a call preceded by a character
// other than an ASCII letter or digit (or at the very start), whose argument
// text ends at the first ")" on the same line.
std::string jsb_rewrite_module_requires(const std::string& text);

// The text as a single-quoted JavaScript string literal.
std::string jsb_quote_js_string(const std::string& text);

// --- the global environment ----------------------------------------------------------

// The "jsb" object of the current launch (one reference and one root) and
// the image loader's worker pool; null between a clean-up and the next
// registration.
extern se::Object* jsbObject;
extern engine::ThreadPool* imageThreadPool;

bool jsb_register_global_variables(se::Object* global);

// Makes the class "WebGLRenderingContext" and the "__gl" object during the
// registration above (after "jsb", before the functions of "jsb"). The WebGL
// module provides it (jsb_make_gl_context_object); the module list installs
// it before the first launch. Without one, registration makes no "__gl".
using JsbGlContextMaker = bool (*)(se::Object* global);
void jsb_set_gl_context_maker(JsbGlContextMaker maker);

// Gives namespaceName.className the framework's engine.Class.extend; false
// (nothing changed) when any piece is missing.
bool jsb_copy_class_extend(const char* namespaceName, const char* className);

// The application calls that the global functions make. The host installs
// them at start-up; an empty call does nothing (platformKind then answers 4,
// languageKind 0, the texts are empty) except quit, which ends the process
// with exit status 0.
struct JsbApplicationCalls {
    std::function<void()> relaunch;
    std::function<void()> quit;
    // A host that ends its run itself (the Linux host: its capture, the
    // life cycle's end): asks it to and answers true; close() then returns,
    // and the run ends once the script's current call has returned. Unset
    // or false: close() quits the application at once.
    std::function<bool()> endRun;
    std::function<void(const std::string&)> openExternalUrl;
    std::function<void(int)> setFrameRateTarget;
    std::function<int()> platformKind;
    std::function<std::string()> osVersion;
    std::function<std::string()> languageTag;
    std::function<int()> languageKind;
};
void jsb_set_application_calls(const JsbApplicationCalls& calls);
