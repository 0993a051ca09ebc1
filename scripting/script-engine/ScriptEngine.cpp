// se::ScriptEngine over one JavaScriptCore global context: set-up, launch
// and clean-up with their one-shot hook lists, evaluation, exception
// description and reporting, and the console hooks.
#include "scripting/script-engine/ScriptEngine.h"

#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>

#include "scripting/script-engine/Binding.h"
#include "scripting/script-engine/Class.h"
#include "scripting/script-engine/JsGlue.h"
#include "scripting/script-engine/MappingUtils.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/State.h"

// Exported by JavaScriptCore but in no header: a collection that has
// finalized everything unreachable when it returns (JSGarbageCollect only
// schedules one).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
// Exported by JavaScriptCore but in no header: memory outside the heap that
// counts toward the next collection.
extern "C" void JSReportExtraMemoryCost(JSContextRef ctx, size_t size);

// Finalizer and constructor of the hidden "__PrivateData" holder class that setUp registers; they
// are declared at global scope, outside namespace se.
void privateDataFinalizer(JSObjectRef holder);
JSObjectRef privateDataConstructor(JSContextRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);

namespace se {

namespace {

// JavaScriptCore runs a dead object's finalizer when it sweeps the object's
// memory, which it normally does lazily, well after the collection that
// found the object dead. Until then the object is still in the
// native-pointer map, and a native object handed to the scripts again (a
// singleton's getInstance, any cached wrapper) would come back as that dead
// object. Sweeping at the end of every collection runs the finalizers
// before any script runs again. The option can only be set before the first
// virtual machine exists, so it is set while the program starts.
const bool kSweepsAtTheEndOfEachCollection = jsc_options_set_boolean("sweepSynchronously", TRUE);

// The one engine, made on the first shared() call and null again after destroyShared(); forceGC
// checks it because a script could call it when no engine is set.
ScriptEngine* gEngine = nullptr;

// The script's own console and its built-in functions, as they were before
// the hooks replaced them.
Value gConsole;
// Each one is read from console just before its hook replaces it. A method the console lacks stays
// Undefined, and callBuiltin then skips it. cleanup() empties them before the context is released.
Value gConsoleLog;
Value gConsoleDebug;
Value gConsoleInfo;
Value gConsoleWarn;
Value gConsoleError;
Value gConsoleAssert;

// "JS: <prefix><message>\n" from the arguments at and after `start`; "%d",
// "%f" and "%s" take the next argument in turn, others are appended after a
// blank.
void printConsole(const ValueList& args, const char* prefix, size_t start)
{
    // Exactly one argument from start on is printed as it is, with no '%' substitution:
    // log("100%s") prints "JS: 100%s".
    if (args.size() == start + 1) {
        printf("JS: %s%s\n", prefix, args[start].asDisplayString().c_str());
        fflush(stdout);
        return;
    }
    // With no arguments, or for assert with only the condition (size 1, start 1), nothing is
    // printed.
    if (args.size() < 2 || start >= args.size())
        return;
    std::string message = args[start].asDisplayString();
    for (size_t i = start + 1; i < args.size(); ++i) {
        std::string text = args[i].asDisplayString();
        // Each argument looks at the first '%' in the message as it stands now, substituted text
        // included. For example, "100% %d" with 5: the first '%' is followed by a blank, so the
        // result is "100% %d 5".
        size_t pos = message.find('%');
        if (pos != std::string::npos && pos + 1 < message.size() &&
            (message[pos + 1] == 'd' || message[pos + 1] == 'f' || message[pos + 1] == 's')) {
            // Two characters are replaced, so a substituted "%d" is seen by the next argument:
            // ("%s %s", "%d", 7) becomes "%d %s" and then "7 %s".
            message.replace(pos, 2, text);
        } else {
            message += ' ';
            message += text;
        }
    }
    printf("JS: %s%s\n", prefix, message.c_str());
    fflush(stdout);
}

void callBuiltin(const Value& builtin, const ValueList& args)
{
    // The original method runs with console as its this. A Value left Undefined (the console had
    // no such method) or one that is not callable is skipped.
    if (builtin.isObject() && builtin.asObject()->isCallable())
        builtin.asObject()->invoke(args, gConsole.asObject());
}

// Prints to stdout, then forwards the same arguments to the script's original method, and always
// reports success, so logging never throws into the script.
bool JSB_console_log(State& s)
{
    printConsole(s.arguments(), "", 0);
    callBuiltin(gConsoleLog, s.arguments());
    return true;
}
SE_FUNCTION(JSB_console_log)

bool JSB_console_debug(State& s)
{
    printConsole(s.arguments(), "[DEBUG]: ", 0);
    callBuiltin(gConsoleDebug, s.arguments());
    return true;
}
SE_FUNCTION(JSB_console_debug)

bool JSB_console_info(State& s)
{
    printConsole(s.arguments(), "[INFO]: ", 0);
    callBuiltin(gConsoleInfo, s.arguments());
    return true;
}
SE_FUNCTION(JSB_console_info)

bool JSB_console_warn(State& s)
{
    printConsole(s.arguments(), "[WARN]: ", 0);
    callBuiltin(gConsoleWarn, s.arguments());
    return true;
}
SE_FUNCTION(JSB_console_warn)

bool JSB_console_error(State& s)
{
    printConsole(s.arguments(), "[ERROR]: ", 0);
    callBuiltin(gConsoleError, s.arguments());
    return true;
}
SE_FUNCTION(JSB_console_error)

bool JSB_console_assert(State& s)
{
    const ValueList& args = s.arguments();
    // Only a boolean false as the first argument fires; a falsy non-boolean such as 0 or null does
    // not. The condition itself is not printed (start 1), but the original assert receives all
    // arguments, the condition included.
    if (!args.empty() && args[0].isBoolean() && !args[0].asBoolean()) {
        printConsole(args, "[ASSERT]: ", 1);
        callBuiltin(gConsoleAssert, args);
    }
    return true;
}
SE_FUNCTION(JSB_console_assert)

JSValueRef JSB_global_log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef*)
{
    // Only the first argument is printed; any others are ignored, and nothing is printed without
    // arguments.
    if (argc >= 1) {
        std::string text;
        jsglue::jsValueToUtf8(ctx, argv[0], &text);
        printf("JS: %s\n", text.c_str());
        fflush(stdout);
    }
    return JSValueMakeUndefined(ctx);
}

// A synchronous full collection for scripts, which also drops the creation roots (see
// collectGarbage).
JSValueRef JSB_global_forceGC(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
{
    if (gEngine)
        gEngine->collectGarbage();
    return JSValueMakeUndefined(ctx);
}

// Read-only, so a script cannot replace log or forceGC by assigning to them. A failure is reported
// through gEngine, which exists whenever setUp calls this.
void defineReadOnlyFunction(JSGlobalContextRef ctx, JSObjectRef global, const char* name,
                            JSObjectCallAsFunctionCallback callback)
{
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectRef function = JSObjectMakeFunctionWithCallback(ctx, key, callback);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx, global, key, function, kJSPropertyAttributeReadOnly, &exception);
    JSStringRelease(key);
    if (exception)
        gEngine->reportException(exception);
}

} // namespace

// Made lazily on first use; the same instance is returned until destroyShared().
ScriptEngine* ScriptEngine::shared()
{
    if (!gEngine)
        gEngine = new ScriptEngine();
    return gEngine;
}

// The destructor runs cleanup(), so a live context is torn down before the engine goes.
void ScriptEngine::destroyShared()
{
    delete gEngine;
    gEngine = nullptr;
}

ScriptEngine::~ScriptEngine() { cleanup(); }

// The loop goes by index and re-reads size() on each pass, because hooks may push onto this same
// vector; a range-for would be invalidated by that.
void ScriptEngine::runHooks(std::vector<Hook>* hooks)
{
    // Hooks may add hooks to the same list (the wrapper and class clean-up
    // hooks are added during clean-up); those run in this same pass.
    for (size_t i = 0; i < hooks->size(); ++i) {
        // Copied, not referenced: a push_back by the hook may reallocate the vector under a
        // reference. Clearing at the end makes every list one-shot.
        Hook hook = (*hooks)[i];
        if (hook)
            hook();
    }
    hooks->clear();
}

bool ScriptEngine::setUp()
{
    // A second setUp first tears the old context down. The new _vmId lets wrappers of the older
    // context recognise themselves and leave their objects alone.
    cleanup();
    printf("Initializing JavaScriptCore \n");
    fflush(stdout);
    ++_vmId;
    runHooks(&_preInitHooks);

    // Warned about only on the first set-up.
    if (!kSweepsAtTheEndOfEachCollection && _vmId == 1) {
        fprintf(stderr, "ScriptEngine: JavaScriptCore refused to sweep at the end of each collection\n");
        fflush(stderr);
    }
    _context = JSGlobalContextCreate(nullptr);
    if (!_context)
        return false;
    JSStringRef name = JSStringCreateWithUTF8CString("Engine JSB");
    JSGlobalContextSetName(_context, name);
    JSStringRelease(name);

    // The maps and every component's context are set before the first wrapper is made below.
    NativePtrToSeObjectMap::setUp();
    ScriptOwnedNativeMap::setUp();
    jsglue::useContext(_context);
    Class::useContext(_context);
    Object::useContext(_context);

    JSObjectRef global = JSContextGetGlobalObject(_context);
    if (!global)
        return false;
    // The global wrapper keeps its creation reference and a root until cleanup(); "window" points
    // back to the global object itself.
    _globalObject = Object::wrapJsObject(nullptr, global);
    _globalObject->takeRoot();
    _globalObject->writeProperty("window", Value(_globalObject, false));

    Value console;
    // The console is hooked only when it exists as an object; each original method is saved before
    // addFunction overwrites it, so the hook can forward to it.
    if (_globalObject->readProperty("console", &console) && console.isObject()) {
        gConsole = console;
        struct Hooked {
            const char* name;
            Value* saved;
            JSObjectCallAsFunctionCallback hook;
        };
        const Hooked hooked[] = {
            {"log", &gConsoleLog, SE_ENTRY(JSB_console_log)},
            {"debug", &gConsoleDebug, SE_ENTRY(JSB_console_debug)},
            {"info", &gConsoleInfo, SE_ENTRY(JSB_console_info)},
            {"warn", &gConsoleWarn, SE_ENTRY(JSB_console_warn)},
            {"error", &gConsoleError, SE_ENTRY(JSB_console_error)},
            {"assert", &gConsoleAssert, SE_ENTRY(JSB_console_assert)},
        };
        for (const Hooked& h : hooked) {
            console.asObject()->readProperty(h.name, h.saved);
            console.asObject()->addFunction(h.name, h.hook);
        }
    }

    _globalObject->writeProperty("scriptEngineType", Value("JavaScriptCore"));
    defineReadOnlyFunction(_context, global, "log", JSB_global_log);
    defineReadOnlyFunction(_context, global, "forceGC", JSB_global_forceGC);

    _privateDataClass = Class::make("__PrivateData", _globalObject, nullptr, privateDataConstructor);
    _privateDataClass->setFinalizer(privateDataFinalizer);
    _privateDataClass->publish();

    // Only a set-up that gets this far is marked valid and runs the post-init hooks. cleanup()
    // does nothing while _valid is false.
    _valid = true;
    runHooks(&_postInitHooks);
    return true;
}

bool ScriptEngine::launch()
{
    if (!setUp())
        return false;
    _startTime = std::chrono::steady_clock::now();
    bool ok = false;
    std::vector<RegistrarFunc> registrars;
    // Swapped out, so each registrar runs at most once. Registrars after a failing one do not run
    // and are not kept.
    registrars.swap(_registrars);
    for (const RegistrarFunc& registrar : registrars) {
        ok = registrar(_globalObject);
        if (!ok)
            break;
    }
    return ok;
}

void ScriptEngine::cleanup()
{
    // cleanup() is reached from setUp, the destructor and direct calls; only the first call after
    // a valid set-up does anything.
    if (!_valid)
        return;
    printf("ScriptEngine::cleanup begin ...\n");
    fflush(stdout);
    _inCleanup = true;
    // Pre-cleanup hooks still see a working context and global object.
    runHooks(&_preCleanupHooks);

    Object::dropCreationRoots();
    _globalObject->releaseRef();
    // Object::cleanup only registers a post-cleanup hook, and the collection after it runs the
    // finalizers while the context still exists.
    Object::cleanup();
    collectGarbage();
    gConsole.assignUndefined();
    gConsoleLog.assignUndefined();
    gConsoleDebug.assignUndefined();
    gConsoleInfo.assignUndefined();
    gConsoleWarn.assignUndefined();
    gConsoleError.assignUndefined();
    gConsoleAssert.assignUndefined();
    // Saved console values and weak handles go before the context release: weak handles must not
    // outlive the heap.
    Object::releaseLivenessWatches();
    JSGlobalContextRelease(_context);
    Class::cleanup();

    _valid = false;
    _context = nullptr;
    _globalObject = nullptr;
    _privateDataClass = nullptr;
    _registrars.clear();
    jsglue::useContext(nullptr);
    Class::useContext(nullptr);

    // The post-cleanup hooks (the wrapper hook added by Object::cleanup among them) run before the
    // native maps are torn down.
    runHooks(&_postCleanupHooks);
    _inCleanup = false;
    NativePtrToSeObjectMap::tearDown();
    ScriptOwnedNativeMap::tearDown();
    printf("ScriptEngine::cleanup end ...\n");
    fflush(stdout);
}

void ScriptEngine::addBindingRegistrar(const RegistrarFunc& registrar) { _registrars.push_back(registrar); }
void ScriptEngine::addPreInitHook(const Hook& hook) { _preInitHooks.push_back(hook); }
void ScriptEngine::addPostInitHook(const Hook& hook) { _postInitHooks.push_back(hook); }
void ScriptEngine::addPreCleanupHook(const Hook& hook) { _preCleanupHooks.push_back(hook); }
void ScriptEngine::addPostCleanupHook(const Hook& hook) { _postCleanupHooks.push_back(hook); }

bool ScriptEngine::evalString(const char* script, ssize_t length, Value* result, const char* fileName)
{
    if (!_context || !script)
        return false;
    // A negative length means the text is NUL-terminated.
    size_t size = length < 0 ? strlen(script) : static_cast<size_t>(length);
    if (!fileName)
        fileName = "(no filename)";
    const char* sourceUrl = fileName;
    static const char kQuickScripts[] = "/temp/quick-scripts/";
    // Reported under the part after the marker: "proj/temp/quick-scripts/src/a.js" becomes
    // "src/a.js". sizeof counts the terminator, hence the minus one. Log lines still use the full
    // fileName.
    if (const char* marker = strstr(fileName, kQuickScripts))
        sourceUrl = marker + sizeof(kQuickScripts) - 1;

    JSStringRef source = jsglue::utf8ToJsString(script, size);
    JSStringRef url = jsglue::utf8ToJsString(sourceUrl, strlen(sourceUrl));
    JSValueRef exception = nullptr;
    // The syntax is checked first, so a parse error is reported without running anything; starting
    // line is 1.
    bool ok = JSCheckScriptSyntax(_context, source, url, 1, &exception);
    JSValueRef ret = nullptr;
    if (ok) {
        ret = JSEvaluateScript(_context, source, nullptr, url, 1, &exception);
        // Success needs both a result and no exception.
        ok = ret && !exception;
    } else if (!exception) {
        printf("Unknown syntax error parsing file %s\n", fileName);
        fflush(stdout);
    }
    JSStringRelease(source);
    JSStringRelease(url);
    // *result is written only on success.
    if (ok && result && ret)
        jsglue::toSeValue(_context, ret, result);
    if (!ok) {
        fprintf(stderr, "ScriptEngine::evalString script %s, failed!\n", fileName);
        fflush(stderr);
    }
    if (exception)
        reportException(exception);
    return ok;
}

bool ScriptEngine::runScript(const std::string& path, Value* result)
{
    // An empty text (a missing or empty file) is refused without evaluation.
    std::string text = _fileHooks.onGetStringFromFile(path);
    if (text.empty()) {
        fprintf(stderr, "ScriptEngine::runScript script %s, buffer is empty!\n", path.c_str());
        fflush(stderr);
        return false;
    }
    return evalString(text.data(), static_cast<ssize_t>(text.size()), result, path.c_str());
}

ScriptEngine::ExceptionDetails ScriptEngine::describeException(JSValueRef exception)
{
    ExceptionDetails details;
    if (!_context || !exception)
        return details;
    // The message is always the exception as text. A thrown non-object such as a string gets no
    // stack or location.
    jsglue::jsValueToUtf8(_context, exception, &details.message, true);
    if (!JSValueIsObject(_context, exception))
        return details;
    JSObjectRef object = JSValueToObject(_context, exception, nullptr);
    // These properties are not enumerable: read them by name.
    auto readText = [&](const char* name, std::string* out, double* number) {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSValueRef value = JSObjectGetProperty(_context, object, key, nullptr);
        JSStringRelease(key);
        if (!value || JSValueIsUndefined(_context, value))
            return false;
        jsglue::jsValueToUtf8(_context, value, out, true);
        if (number)
            *number = JSValueToNumber(_context, value, nullptr);
        return true;
    };
    std::string stack;
    JSStringRef stackKey = JSStringCreateWithUTF8CString("stack");
    JSValueRef stackValue = JSObjectGetProperty(_context, object, stackKey, nullptr);
    JSStringRelease(stackKey);
    if (stackValue && JSValueIsString(_context, stackValue))
        jsglue::jsValueToUtf8(_context, stackValue, &details.stack, true);
    std::string line;
    std::string column;
    double lineNumber = 0;
    // The line is read as a number and stored as uint32 in lineno.
    if (readText("line", &line, &lineNumber))
        details.lineno = Value(lineNumber).asUint32();
    readText("column", &column, nullptr);
    readText("sourceURL", &details.filePath, nullptr);
    // Missing parts stay empty: with none known the location is "::".
    details.location = details.filePath + ":" + line + ":" + column;
    return details;
}

void ScriptEngine::reportException(JSValueRef exception)
{
    if (!exception)
        return;
    ExceptionDetails details = describeException(exception);
    // An exception with an empty message is neither printed nor passed on.
    if (details.message.empty())
        return;
    std::string text = details.message + ", location: " + details.location;
    if (!details.stack.empty())
        text += "\nSTACK:\n" + details.stack;
    fprintf(stderr, "ERROR: %s\n", text.c_str());
    fflush(stderr);
    if (_exceptionListener)
        _exceptionListener(details.location.c_str(), details.message.c_str(), details.stack.c_str());
    // An exception reported while __errorHandler runs is printed and passed to the listener, but
    // the handler is not called again, so it cannot recurse.
    if (_inErrorHandler) {
        fprintf(stderr, "ERROR: __errorHandler has exception\n");
        fflush(stderr);
        return;
    }
    if (!_globalObject)
        return;
    _inErrorHandler = true;
    Value handler;
    if (_globalObject->readProperty("__errorHandler", &handler) && handler.isObject() &&
        handler.asObject()->isCallable()) {
        ValueList args;
        args.reserve(4);
        // The handler receives file path, line number, message and stack, in that order.
        args.emplace_back(details.filePath);
        args.emplace_back(details.lineno);
        args.emplace_back(details.message);
        args.emplace_back(details.stack);
        handler.asObject()->invoke(args, _globalObject);
    }
    _inErrorHandler = false;
}

void ScriptEngine::collectGarbage()
{
    if (!_context)
        return;
    // An explicit collection also frees what was made since the pool last
    // cleared and nothing holds.
    Object::dropCreationRoots();
    JSSynchronousGarbageCollectForDebugging(_context);
}

void ScriptEngine::reportNativeMemory(size_t bytes)
{
    // Only a positive byte count is reported, and only while a context exists.
    if (_context && bytes > 0)
        JSReportExtraMemoryCost(_context, bytes);
}

} // namespace se
