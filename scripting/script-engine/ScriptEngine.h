// se::ScriptEngine: owns the process's one JavaScriptCore global context and
// what lives and dies with it: the global object, console hooks, the hidden
// "__PrivateData" class, the one-shot hook lists run around set-up and
// clean-up, the binding registrars, the script-file hooks, exception
// reporting and the VM id that tells objects of an old context from the
// current one. Process-wide singleton; main thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scripting/script-engine/Value.h"

namespace se {

class Object;
class Class;

class ScriptEngine {
public:
    using RegistrarFunc = std::function<bool(Object*)>;
    using Hook = std::function<void()>;
    using ExceptionListener = std::function<void(const char* location, const char* message, const char* stack)>;

    struct ScriptFileHooks {
        std::function<void(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume)>
            onReadScriptBytes;
        std::function<std::string(const std::string& path)> onGetStringFromFile;
        std::function<bool(const std::string& path)> onScriptExists;
        std::function<std::string(const std::string& path)> onResolveScriptPath;
    };

    struct ExceptionDetails {
        std::string location; // sourceURL:line:column
        std::string message;
        std::string stack;
        std::string filePath;
        uint32_t lineno = 0;
    };

    static ScriptEngine* shared();
    static void destroyShared();

    bool setUp();
    bool launch();
    void cleanup();

    void addBindingRegistrar(const RegistrarFunc& registrar);
    void addPreInitHook(const Hook& hook);
    void addPostInitHook(const Hook& hook);
    void addPreCleanupHook(const Hook& hook);
    void addPostCleanupHook(const Hook& hook);

    // length < 0: up to the terminating NUL. fileName may be null.
    bool evalString(const char* script, ssize_t length = -1, Value* result = nullptr,
                    const char* fileName = nullptr);
    bool runScript(const std::string& path, Value* result = nullptr);

    void setScriptFileHooks(const ScriptFileHooks& hooks) { _fileHooks = hooks; }
    const ScriptFileHooks& scriptFileHooks() const { return _fileHooks; }
    void setExceptionListener(const ExceptionListener& listener) { _exceptionListener = listener; }

    void reportException(JSValueRef exception);
    ExceptionDetails describeException(JSValueRef exception);

    // A collection that happens now (finalizers have run when it returns).
    void collectGarbage();
    void markCollectingGarbage(bool collecting) { _collectingGarbage = collecting; }
    // Tells the collector that script objects now keep `bytes` more native
    // memory alive (memory it cannot see): a collection comes as much sooner
    // as that many bytes of its own would bring it, so objects the scripts
    // dropped give it back. Nothing without a context.
    void reportNativeMemory(size_t bytes);
    bool isCollectingGarbage() const { return _collectingGarbage; }
    bool isValid() const { return _valid; }
    bool isInCleanup() const { return _inCleanup; }
    uint32_t vmId() const { return _vmId; }
    std::chrono::steady_clock::time_point startTime() const { return _startTime; }
    Object* globalObject() const { return _globalObject; }
    JSGlobalContextRef context() const { return _context; }
    // The hidden class whose instances hold native pointers of plain objects.
    Class* privateDataClass() const { return _privateDataClass; }
    // No effect with JavaScriptCore; registration code calls it.
    void flushPendingException() {}

    ~ScriptEngine();

private:
    ScriptEngine() = default;
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;
    static void runHooks(std::vector<Hook>* hooks);

    std::chrono::steady_clock::time_point _startTime;
    std::vector<RegistrarFunc> _registrars;
    std::vector<Hook> _preInitHooks;
    std::vector<Hook> _postInitHooks;
    std::vector<Hook> _preCleanupHooks;
    std::vector<Hook> _postCleanupHooks;
    JSGlobalContextRef _context = nullptr;
    Object* _globalObject = nullptr;
    ScriptFileHooks _fileHooks;
    ExceptionListener _exceptionListener;
    Class* _privateDataClass = nullptr;
    uint32_t _vmId = 0;
    bool _collectingGarbage = false;
    bool _valid = false;
    bool _inCleanup = false;
    bool _inErrorHandler = false;
};

// Opened around calls from native code into script; no effect with
// JavaScriptCore.
class ScriptScope {
public:
    ScriptScope() {}
    ~ScriptScope() {}
};

} // namespace se
