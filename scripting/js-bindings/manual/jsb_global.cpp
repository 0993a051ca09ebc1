// The global script functions, the "jsb" object, the script-file hooks and
// the "require"/"requireModule" bindings (see the header).
//
// The error lines of the file readers carry fixed line numbers: scripts and
// log tools match that text, so it stays fixed wherever the code moves.
#include "scripting/js-bindings/manual/jsb_global.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/Data.h"
#include "base/Log.h"
#include "base/Ref.h"
#include "base/ThreadPool.h"
#include "base/ZipUtils.h"
#include "platform/DecodeBudget.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_image.h"
#include "scripting/js-bindings/manual/jsb_text_input.h"
#include "scripting/js-bindings/manual/xxtea.h"
#include "scripting/script-engine/SeApi.h"

// Changed only through keepObject and dropObject, so its reference and its root are taken and
// given back together; the image and font bindings read it to find the "jsb" object.
se::Object* jsbObject = nullptr;
// Each registration deletes the previous pool before making a new one, and the pre-clean-up hook
// deletes it and sets it to null; startDecode in the image loader refuses a load while it is null.
engine::ThreadPool* imageThreadPool = nullptr;

namespace {

// Read on every compiled-script read; its bytes and length go to the decipher as they stand, with
// no terminator added.
std::string gScriptCipherKey;
// Replaced whole by jsb_set_application_calls; each binding tests the one member it needs before
// calling it.
JsbApplicationCalls gApplication;
// Called once per registration, after "jsb" exists and before the functions of "jsb" are added.
JsbGlContextMaker gMakeGlContext = nullptr;
// Set as a pair by jsb_set_text_input_box; while either is empty, the matching binding still
// answers true but opens or closes nothing.
TextInputOpenFunc gOpenTextInputBox;
TextInputCloseFunc gCloseTextInputBox;

// The format takes the argument as its one %s; stderr is flushed so the line is out even if the
// process ends soon after.
void errorLine(int line, const char* format, const std::string& argument)
{
    fprintf(stderr, "[ERROR] (%s, %d): ", __FILE__, line);
    fprintf(stderr, format, argument.c_str());
    fflush(stderr);
}

// The deciphered (and, for gzip data, inflated) payload of a compiled
// script; the reader lines are where a failure is reported from.
bool readCompiledScript(const std::string& compiledPath, int decipherLine, int inflateLine, engine::Data* out)
{
    // The whole compiled file is read first; empty data skips the decipher and is reported as a
    // decipher failure.
    engine::Data file = engine::FileUtils::getInstance()->getDataFromFile(compiledPath);
    uint32_t length = 0;
    unsigned char* plain = nullptr;
    // The decipher takes an int32 length, so a file over INT32_MAX bytes is refused here instead
    // of being cut short by the cast, and gets the same message.
    if (!file.hasNoBytes() && file.byteCount() <= INT32_MAX)
        plain = xxtea_decipher_bytes(file.bytes(), static_cast<int32_t>(file.byteCount()),
                                     reinterpret_cast<const uint8_t*>(gScriptCipherKey.data()),
                                     static_cast<uint32_t>(gScriptCipherKey.size()), &length);
    if (!plain) {
        errorLine(decipherLine, "Can't decrypt code for %s\n", compiledPath);
        return false;
    }
    // Only gzip payloads are inflated; any other deciphered payload is handed on as it is.
    if (engine::Unpacker::isGzip(plain, length)) {
        unsigned char* inflated = nullptr;
        int64_t inflatedLength = engine::Unpacker::inflateBuffer(plain, length, &inflated);
        // inflateBuffer writes its own block, so the deciphered block is freed on both outcomes;
        // after a failed inflate no buffer is left over.
        free(plain);
        if (!inflated) {
            errorLine(inflateLine, "Can't decrypt code for %s\n", compiledPath);
            return false;
        }
        // adoptBuffer takes the inflated block over, so it is not freed here.
        out->adoptBuffer(inflated, inflatedLength);
        return true;
    }
    // The deciphered block is taken over by out in the same way.
    out->adoptBuffer(plain, length);
    return true;
}

void readScriptBytes(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string compiledPath = jsb_compiled_script_path(path);
    // When the compiled form exists, it alone is read: a failed decipher does not fall back to the
    // plain file, and consume is then never called.
    if (files->isFileExist(compiledPath)) {
        engine::Data payload;
        // The two numbers are the fixed lines of this reader's decipher and inflate messages.
        if (!readCompiledScript(compiledPath, 136, 145, &payload))
            return;
        consume(payload.bytes(), static_cast<size_t>(payload.byteCount()));
        return;
    }
    engine::Data data = files->getDataFromFile(path);
    consume(data.bytes(), static_cast<size_t>(data.byteCount()));
}

// Same lookup order as readScriptBytes, but every failure answers an empty string, which the
// caller cannot tell apart from an empty script.
std::string readScriptText(const std::string& path)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string compiledPath = jsb_compiled_script_path(path);
    if (files->isFileExist(compiledPath)) {
        engine::Data payload;
        if (!readCompiledScript(compiledPath, 176, 184, &payload))
            return std::string();
        // The payload is copied with its explicit length, so NUL bytes inside it are kept.
        return std::string(reinterpret_cast<const char*>(payload.bytes()), static_cast<size_t>(payload.byteCount()));
    }
    // An absent plain file prints the not-found line below and answers empty.
    if (files->isFileExist(path))
        return files->getStringFromFile(path);
    fprintf(stderr, "ScriptEngine::onGetStringFromFile %s not found, possible missing file.\n", path.c_str());
    fflush(stderr);
    return std::string();
}

// Checks only the path as given, not its compiled form.
bool scriptExists(const std::string& path) { return engine::FileUtils::getInstance()->isFileExist(path); }

// Names the file that the readers above will actually read, e.g. "src/app.js" resolves to the full
// path of "src/app.jsc" when that file exists.
std::string resolveScriptPath(const std::string& path)
{
    engine::FileUtils* files = engine::FileUtils::getInstance();
    const std::string compiledPath = jsb_compiled_script_path(path);
    if (files->isFileExist(compiledPath))
        return files->fullPathForFilename(compiledPath);
    return files->fullPathForFilename(path);
}

// Does nothing when there is no registry or it has no current pool.
void drainCurrentPool()
{
    engine::DeferredReleaseRegistry* registry = engine::DeferredReleaseRegistry::shared();
    engine::DeferredReleasePool* pool = registry ? registry->currentPool() : nullptr;
    if (pool)
        pool->drain();
}

// The object must be non-null and the slot empty; registration drops the slot first so that only
// one object ever holds the reference and root taken here.
void keepObject(se::Object** slot, se::Object* object)
{
    object->addRef();
    object->takeRoot();
    *slot = object;
}

// An empty slot makes this do nothing, so dropping twice, or before any keep, is allowed.
void dropObject(se::Object** slot)
{
    if (!*slot)
        return;
    (*slot)->unroot();
    (*slot)->releaseRef();
    *slot = nullptr;
}

// The reasons of the global functions follow the jsb error line as they
// stand, with no binding name before them (log readers match them so).
void reportReason(int line, const char* function, const char* reason)
{
    // e.g. "jsb: ERROR: File …/jsb_global.cpp: Line: 378, Function:
    // JSB_setPreferredFramesPerSecond" followed on the next line by the reason text as given.
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", __FILE__, line, function);
    fputs(reason, stderr);
    fflush(stderr);
}
// __LINE__ and __func__ expand where the macro is used, so the report names the binding and its
// own line, not reportReason.
#define JSB_REPORT_REASON(reason) reportReason(__LINE__, __func__, reason)

// An optional key of the options object: absent (or undefined) leaves the
// default; present with another type fails.
enum class KeyRead { Absent, Present, Failed };

KeyRead readOptionKey(se::Object* options, const char* key, se::Value* out)
{
    // A missing key reads as Undefined; a getter that throws leaves *out
    // as it was, so start from something that is not Undefined.
    out->assignNull();
    // e.g. no such key: readProperty fails and out is Undefined, so Absent; a throwing getter
    // leaves the Null, so Failed; a key set to 5 reads as Present.
    if (!options->readProperty(key, out))
        return out->isUndefined() ? KeyRead::Absent : KeyRead::Failed;
    return out->isUndefined() ? KeyRead::Absent : KeyRead::Present;
}

} // namespace

// --- script files ----------------------------------------------------------------

void jsb_set_script_cipher_key(const std::string& key) { gScriptCipherKey = key; }

// e.g. "dir/archive.tar.gz" gives "dir/archive.tar": only the last dot counts.
std::string jsb_strip_file_extension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // dot <= nameStart covers a dot that lies only in a directory name, as in "v1.2/readme", and a
    // name that starts with its only dot.
    if (dot == std::string::npos || dot <= nameStart)
        return path;
    return path.substr(0, dot);
}

// e.g. "src/main.js" gives "src/main.jsc", and "README", having no extension, gives "README.jsc".
std::string jsb_compiled_script_path(const std::string& path) { return jsb_strip_file_extension(path) + ".jsc"; }

void jsb_init_file_operation_delegate()
{
    // Static so that a later call sees the functions set by the first one.
    static se::ScriptEngine::ScriptFileHooks hooks;
    // Once all four are set, later calls return without touching the engine.
    if (hooks.onReadScriptBytes && hooks.onGetStringFromFile && hooks.onScriptExists && hooks.onResolveScriptPath)
        return;
    hooks.onReadScriptBytes = readScriptBytes;
    hooks.onGetStringFromFile = readScriptText;
    hooks.onScriptExists = scriptExists;
    hooks.onResolveScriptPath = resolveScriptPath;
    se::ScriptEngine::shared()->setScriptFileHooks(hooks);
}

bool jsb_eval_script_file(const std::string& path, se::Value* result)
{
    se::ScriptScope scope;
    return se::ScriptEngine::shared()->runScript(path, result);
}

// --- require and requireModule ---------------------------------------------------

static bool require(se::State& s)
{
    const auto& args = s.arguments();
    // A non-string path is rejected, not converted.
    if (args.empty() || !args[0].isString()) {
        SE_REPORT_ERROR("Error processing arguments");
        return false;
    }
    return jsb_eval_script_file(args[0].asString(), &s.result());
}
SE_FUNCTION(require)

static bool moduleRequire(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty() || !args[0].isString()) {
        SE_REPORT_ERROR("Error processing arguments");
        return false;
    }
    std::string currentScriptDir;
    // The directory is optional: a missing or non-string second argument leaves it empty, and
    // nested calls rewritten by jsb_rewrite_module_requires pass it.
    if (args.size() > 1 && args[1].isString())
        currentScriptDir = args[1].asString();
    return doModuleRequire(args[0].asString(), &s.result(), currentScriptDir);
}
SE_FUNCTION(moduleRequire)

// --- functions of "jsb" --------------------------------------------------------------

static bool JSB_garbageCollect(se::State& s)
{
    se::ScriptEngine::shared()->collectGarbage();
    return true;
}
SE_FUNCTION(JSB_garbageCollect)

static bool JSB_dumpNativePtrToSeObjectMap(se::State& s)
{
    // The map may not exist yet; the total is then zero and no entries are listed.
    const size_t total = se::NativePtrToSeObjectMap::exists() ? se::NativePtrToSeObjectMap::count() : 0;
    engine::printLog(">>> total: %d, Dump (native -> jsobj) map begin", static_cast<int>(total));
    std::vector<std::pair<std::string, void*>> entries;
    if (total > 0) {
        entries.reserve(total);
        for (const auto& entry : se::NativePtrToSeObjectMap::table()) {
            // An entry with no object, or whose object has no class, gets an empty name, which
            // sorts first.
            se::Class* cls = entry.second ? entry.second->ownerClass() : nullptr;
            entries.emplace_back(cls ? cls->getName() : std::string(), entry.first);
        }
    }
    // Case-insensitive by class name; std::sort is not stable, so entries of the same class may
    // list in any order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return strcasecmp(a.first.c_str(), b.first.c_str()) < 0; });
    for (const auto& entry : entries)
        engine::printLog("%s: %p", entry.first.c_str(), entry.second);
    const size_t nonRef = se::ScriptOwnedNativeMap::exists() ? se::ScriptOwnedNativeMap::count() : 0;
    engine::printLog(">>> total: %d, nonRefMap: %d, Dump (native -> jsobj) map end", static_cast<int>(total),
                     static_cast<int>(nonRef));
    return true;
}
SE_FUNCTION(JSB_dumpNativePtrToSeObjectMap)

static bool js_setDebugViewText(se::State& s)
{
    const auto& args = s.arguments();
    // Exactly two arguments; an index that does not convert to int32 fails with the reason line.
    if (args.size() != 2) {
        SE_REPORT_WRONG_ARGC(args.size(), 2);
        return false;
    }
    int32_t index = 0;
    if (!jsb_unpack_int32(args[0], &index)) {
        JSB_REPORT_REASON("Convert arg0 index failed!");
        return false;
    }
    std::string text;
    jsb_unpack_string(args[1], &text);
    return true;
}
SE_FUNCTION(js_setDebugViewText)

static bool JSB_openDebugView(se::State& s) { return true; }
SE_FUNCTION(JSB_openDebugView)

static bool JSB_disableBatchGLCommandsToNative(se::State& s) { return true; }
SE_FUNCTION(JSB_disableBatchGLCommandsToNative)

static bool JSB_openURL(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        SE_REPORT_WRONG_ARGC(0, 1);
        return false;
    }
    std::string url;
    jsb_unpack_string(args[0], &url);
    // With no openExternalUrl installed the call still answers true.
    if (gApplication.openExternalUrl)
        gApplication.openExternalUrl(url);
    return true;
}
SE_FUNCTION(JSB_openURL)

static bool JSB_setPreferredFramesPerSecond(se::State& s)
{
    const auto& args = s.arguments();
    if (args.empty()) {
        SE_REPORT_WRONG_ARGC(0, 1);
        return false;
    }
    int32_t fps = 0;
    // A value that does not convert to int32 fails; otherwise it is passed on as converted, with
    // no range check.
    if (!jsb_unpack_int32(args[0], &fps)) {
        JSB_REPORT_REASON("fps is invalid!");
        return false;
    }
    if (gApplication.setFrameRateTarget)
        gApplication.setFrameRateTarget(fps);
    return true;
}
SE_FUNCTION(JSB_setPreferredFramesPerSecond)

static bool JSB_showInputBox(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        SE_REPORT_WRONG_ARGC(args.size(), 1);
        return false;
    }
    se::Object* options = args[0].asObject();
    // A null options object fails as a processing error before any key is read.
    if (!options) {
        SE_REPORT_ERROR("Error processing arguments");
        return false;
    }
    TextInputOptions record;
    se::Value value;

    // defaultValue, maxLength and multiple are required: absent, failing or wrong-typed all fail,
    // and the keys are read in this order, so the first bad one is the one reported.
    if (readOptionKey(options, "defaultValue", &value) != KeyRead::Present || !value.isString()) {
        JSB_REPORT_REASON("defaultValue is invalid!");
        return false;
    }
    record.defaultValue = value.asString();
    if (readOptionKey(options, "maxLength", &value) != KeyRead::Present || !value.isNumber()) {
        JSB_REPORT_REASON("maxLength is invalid!");
        return false;
    }
    record.maxLength = value.asInt32();
    if (readOptionKey(options, "multiple", &value) != KeyRead::Present || !value.isBoolean()) {
        JSB_REPORT_REASON("multiple is invalid!");
        return false;
    }
    record.multiple = value.asBoolean();

    // confirmHold is optional: absent keeps the record's default, a throwing getter or a
    // non-boolean fails.
    KeyRead read = readOptionKey(options, "confirmHold", &value);
    if (read == KeyRead::Failed || (read == KeyRead::Present && !value.isBoolean())) {
        JSB_REPORT_REASON("confirmHold is invalid!");
        return false;
    }
    if (read == KeyRead::Present)
        record.confirmHold = value.asBoolean();

    // The tables let each optional key share one absent, failed or wrong-type check; each field
    // pointer aims into record, which outlives the loops.
    struct TextKey {
        const char* key;
        const char* message;
        std::string* field;
    };
    const TextKey textKeys[] = {
        {"confirmType", "confirmType is invalid!", &record.confirmType},
        {"inputType", "inputType is invalid!", &record.inputType},
    };
    for (const TextKey& k : textKeys) {
        read = readOptionKey(options, k.key, &value);
        if (read == KeyRead::Failed || (read == KeyRead::Present && !value.isString())) {
            JSB_REPORT_REASON(k.message);
            return false;
        }
        if (read == KeyRead::Present)
            *k.field = value.asString();
    }

    struct NumberKey {
        const char* key;
        const char* message;
        int32_t* field;
    };
    const NumberKey numberKeys[] = {
        {"originX", "originX is invalid!", &record.originX},
        {"originY", "originY is invalid!", &record.originY},
        {"width", "width is invalid!", &record.width},
        {"height", "height is invalid!", &record.height},
    };
    for (const NumberKey& k : numberKeys) {
        read = readOptionKey(options, k.key, &value);
        if (read == KeyRead::Failed || (read == KeyRead::Present && !value.isNumber())) {
            JSB_REPORT_REASON(k.message);
            return false;
        }
        if (read == KeyRead::Present)
            *k.field = value.asInt32();
    }

    // The record goes out only after every key has passed, so a bad key late in the list opens
    // nothing.
    if (gOpenTextInputBox)
        gOpenTextInputBox(record);
    return true;
}
SE_FUNCTION(JSB_showInputBox)

static bool JSB_hideInputBox(se::State& s)
{
    if (gCloseTextInputBox)
        gCloseTextInputBox();
    return true;
}
SE_FUNCTION(JSB_hideInputBox)

// --- global functions ------------------------------------------------------------------

static bool JSB_getPlatform(se::State& s)
{
    s.result().assignInt32(gApplication.platformKind ? gApplication.platformKind() : 4);
    return true;
}
SE_FUNCTION(JSB_getPlatform)

static bool JSB_getOS(se::State& s)
{
    s.result().assignString("iOS");
    return true;
}
SE_FUNCTION(JSB_getOS)

static bool JSB_getOSVersion(se::State& s)
{
    s.result().assignString(gApplication.osVersion ? gApplication.osVersion() : std::string());
    return true;
}
SE_FUNCTION(JSB_getOSVersion)

static bool JSB_getCurrentLanguage(se::State& s)
{
    // By language kind; Dutch answers "du" and Norwegian Bokmål "no".
    static const char* const codes[] = {"en", "zh", "fr", "it", "de", "es", "du", "ru", "ko", "ja",
                                        "hu", "pt", "ar", "no", "pl", "tr", "uk", "ro", "bg"};
    // An unset languageKind counts as kind 0.
    int kind = gApplication.languageKind ? gApplication.languageKind() : 0;
    // The table has 19 codes; a kind outside 0..18, e.g. -1 or 19, falls back to index 0, "en".
    if (kind < 0 || kind >= static_cast<int>(sizeof(codes) / sizeof(codes[0])))
        kind = 0;
    s.result().assignString(codes[kind]);
    return true;
}
SE_FUNCTION(JSB_getCurrentLanguage)

static bool JSB_getCurrentLanguageCode(se::State& s)
{
    s.result().assignString(gApplication.languageTag ? gApplication.languageTag() : std::string());
    return true;
}
SE_FUNCTION(JSB_getCurrentLanguageCode)

static bool JSB_getVersion(se::State& s) { return true; }
SE_FUNCTION(JSB_getVersion)

static bool JSB_restartVM(se::State& s)
{
    if (gApplication.relaunch)
        gApplication.relaunch();
    return true;
}
SE_FUNCTION(JSB_restartVM)

static bool JSB_cleanScript(se::State& s) { return true; }
SE_FUNCTION(JSB_cleanScript)

static bool JSB_isObjectValid(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        fprintf(stderr, "[ERROR] (%s, %d): Invalid number of arguments: %d. Expecting: 1\n", __FILE__, __LINE__,
                static_cast<int>(args.size()));
        fflush(stderr);
        return false;
    }
    void* native = nullptr;
    // True only for an object that unwraps to a non-null native pointer; a non-object answers
    // false without any unwrap.
    s.result().assignBoolean(args[0].isObject() && jsb_unwrap_native<void>(args[0], &native) && native);
    return true;
}
SE_FUNCTION(JSB_isObjectValid)

static bool JSB_close(se::State& s)
{
    // Both streams are flushed before any of the three endings below, so output written so far is
    // out before the process may end.
    fflush(stdout);
    fflush(stderr);
    // Ending the process inside the script's own call would leave the
    // script engine that runs it impossible to tear down.
    if (gApplication.endRun && gApplication.endRun())
        return true;
    // If quit returns, or is not installed, exit(0) ends the process.
    if (gApplication.quit)
        gApplication.quit();
    exit(0);
}
SE_FUNCTION(JSB_close)

static bool JSB_performance_now(se::State& s)
{
    // Measured on the steady clock from the engine's start time, so changes of the wall clock do
    // not move it.
    auto elapsed = std::chrono::steady_clock::now() - se::ScriptEngine::shared()->startTime();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // Cut to whole microseconds, then given in milliseconds: 1,234,567,891 ns becomes 1,234,567
    // µs, then 1234.567.
    s.result().assignNumber(static_cast<double>(nanoseconds / 1000) * 0.001);
    return true;
}
SE_FUNCTION(JSB_performance_now)

// --- registration -----------------------------------------------------------------------

void jsb_set_application_calls(const JsbApplicationCalls& calls) { gApplication = calls; }

// Both are replaced together; empty functions leave showInputBox and hideInputBox answering true
// with nothing done.
void jsb_set_text_input_box(const TextInputOpenFunc& open, const TextInputCloseFunc& close)
{
    gOpenTextInputBox = open;
    gCloseTextInputBox = close;
}

void jsb_set_gl_context_maker(JsbGlContextMaker maker) { gMakeGlContext = maker; }

bool jsb_register_global_variables(se::Object* global)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // On the first launch the pool is null and the delete does nothing; on a later registration
    // the earlier pool's workers are joined before the new pool starts.
    delete imageThreadPool;
    imageThreadPool = engine::ThreadPool::makeFixed(3);

    global->addFunction("require", SE_ENTRY(require));
    global->addFunction("requireModule", SE_ENTRY(moduleRequire));

    // Registration runs again after each clean-up; dropping first keeps the slot's reference and
    // root paired with a single object.
    dropObject(&jsbObject);
    se::Value jsb;
    // A "jsb" already on the global object is reused, so properties put on it earlier stay.
    if (global->readProperty("jsb", &jsb) && jsb.isObject()) {
        keepObject(&jsbObject, jsb.asObject());
    } else {
        se::Object* made = se::Object::makePlainObject();
        keepObject(&jsbObject, made);
        // The reference from makePlainObject is given back once keepObject has taken its own,
        // leaving only the hold that dropObject releases.
        made->releaseRef();
        global->writeProperty("jsb", se::Value(jsbObject, false));
    }

    // Without a maker, no "__gl" is made and registration still goes on.
    if (gMakeGlContext)
        gMakeGlContext(global);

    jsbObject->addFunction("garbageCollect", SE_ENTRY(JSB_garbageCollect));
    jsbObject->addFunction("dumpNativePtrToSeObjectMap", SE_ENTRY(JSB_dumpNativePtrToSeObjectMap));
    // Adds loadImage and saveImageData, and the pre-clean-up hook that forgets pending image
    // loads.
    jsb_register_image_functions(jsbObject);
    jsbObject->addFunction("setDebugViewText", SE_ENTRY(js_setDebugViewText));
    jsbObject->addFunction("openDebugView", SE_ENTRY(JSB_openDebugView));
    jsbObject->addFunction("disableBatchGLCommandsToNative", SE_ENTRY(JSB_disableBatchGLCommandsToNative));
    jsbObject->addFunction("openURL", SE_ENTRY(JSB_openURL));
    jsbObject->addFunction("setPreferredFramesPerSecond", SE_ENTRY(JSB_setPreferredFramesPerSecond));
    jsbObject->addFunction("showInputBox", SE_ENTRY(JSB_showInputBox));
    jsbObject->addFunction("hideInputBox", SE_ENTRY(JSB_hideInputBox));

    global->addFunction("__getPlatform", SE_ENTRY(JSB_getPlatform));
    global->addFunction("__getOS", SE_ENTRY(JSB_getOS));
    global->addFunction("__getOSVersion", SE_ENTRY(JSB_getOSVersion));
    global->addFunction("__getCurrentLanguage", SE_ENTRY(JSB_getCurrentLanguage));
    global->addFunction("__getCurrentLanguageCode", SE_ENTRY(JSB_getCurrentLanguageCode));
    global->addFunction("__getVersion", SE_ENTRY(JSB_getVersion));
    global->addFunction("__restartVM", SE_ENTRY(JSB_restartVM));
    global->addFunction("__cleanScript", SE_ENTRY(JSB_cleanScript));
    global->addFunction("__isObjectValid", SE_ENTRY(JSB_isObjectValid));
    global->addFunction("close", SE_ENTRY(JSB_close));

    {
        // The holder keeps the object through the calls below; the global property keeps it
        // afterwards.
        se::ObjectHolder performance(se::Object::makePlainObject());
        performance->addFunction("now", SE_ENTRY(JSB_performance_now));
        global->writeProperty("performance", se::Value(performance, false));
    }

    // Any exception still pending from the steps above is dealt with here, before registration
    // answers true.
    engine->flushPendingException();

    engine->addPreCleanupHook([] {
        // Joining the workers runs what they have queued; results already
        // made hold the decode budget and are never delivered now, so no
        // load may wait for it meanwhile.
        engine::DecodeBudget::setWaitsRefused(true);
        delete imageThreadPool;
        imageThreadPool = nullptr;
        engine::DecodeBudget::setWaitsRefused(false);
        drainCurrentPool();
    });
    // Runs after the engine's clean-up: the module cache is emptied so the next launch evaluates
    // each module again, and jsbObject stays null until the next registration.
    engine->addPostCleanupHook([] {
        drainCurrentPool();
        moduleCache.clear();
        dropObject(&jsbObject);
    });
    return true;
}

bool jsb_copy_class_extend(const char* namespaceName, const char* className)
{
    se::Object* global = se::ScriptEngine::shared()->globalObject();
    if (!global || !namespaceName || !className)
        return false;
    se::Value ns, engineNs, classObject, extend, target;
    if (!global->readProperty(namespaceName, &ns) || !ns.isObject())
        return false;
    if (!global->readProperty("engine", &engineNs) || !engineNs.isObject())
        return false;
    if (!engineNs.asObject()->readProperty("Class", &classObject) || !classObject.isObject())
        return false;
    // extend must be a callable object; anything else leaves the target untouched and answers
    // false.
    if (!classObject.asObject()->readProperty("extend", &extend) || !extend.isObject() ||
        !extend.asObject()->isCallable())
        return false;
    if (!ns.asObject()->readProperty(className, &target) || !target.isObject())
        return false;
    // The answer is the result of the write itself.
    return target.asObject()->writeProperty("extend", extend);
}
