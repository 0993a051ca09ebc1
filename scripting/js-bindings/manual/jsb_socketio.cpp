// The global script class "SocketIO" (see jsb_socketio.h).
//
// References: SocketIO.connect takes one on the client and one on its
// listener (made with one of its own). The listener gives one up when the
// client's connection closes, the finalizer the other (deferred to the end
// of the frame when it is the last); the finalizer also gives up the
// client's and leaves its endpoint.
//
// Lifetime of the script objects: a handler given to "on" stays rooted
// while it is set, so a handler whose closure reaches its SocketIO object
// keeps that object alive until the handler is removed (on(name, null)) or
// the scripts restart. While the connection can still report and a handler
// is set, the SocketIO object is kept alive as well, up to its close
// report; after that, an object without such a handler is collected like
// any other. No event ever reaches an object the collector may have
// condemned (se::Object::isAlive).
#include "scripting/js-bindings/manual/jsb_socketio.h"

#include <cstdio>
#include <string>
#include <typeinfo>

#include "base/Log.h"
#include "network/SocketIO.h"
#include "platform/Application.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/script-engine/SeApi.h"

using engine::network::SIOClient;
using engine::network::SocketIO;

namespace {

se::Class* __jsb_SocketIO_class = nullptr;
int liveDelegates = 0;

constexpr const char* kSource = __FILE__;

void wrongCount(int line, size_t count, int expected)
{
    std::fprintf(stderr, "[ERROR] (%s, %d): Wrong number of arguments: %d, expected: %d\n", kSource, line,
                 static_cast<int>(count), expected);
    std::fflush(stderr);
}

void reportError(int line, const char* function, const char* reason)
{
    std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n%s", kSource, line, function, reason);
    std::fflush(stderr);
}

// The client of the call's this object; null unless this is a SocketIO object.
// The bodies read it again once their texts are converted: a conversion may
// run the script, and the call acts on what exists then.
SIOClient* thisClient(se::State& s)
{
    if (!s.nativeThis())
        return nullptr;
    se::Object* self = s.scriptThis();
    if (!self || !__jsb_SocketIO_class || !self->isInstanceOf(__jsb_SocketIO_class))
        return nullptr;
    return static_cast<SIOClient*>(s.nativeThis());
}

void dropListener(JSB_SocketIODelegate* listener)
{
    if (listener->refCount() == 1)
        listener->dropRefLater();
    else
        listener->dropRef();
}

} // namespace

// --- listener ----------------------------------------------------------------

JSB_SocketIODelegate::JSB_SocketIODelegate()
{
    ++liveDelegates;
}

JSB_SocketIODelegate::~JSB_SocketIODelegate()
{
    --liveDelegates;
}

int JSB_SocketIODelegate::liveCount()
{
    return liveDelegates;
}

void JSB_SocketIODelegate::addScriptHandler(const std::string& eventName, const se::Value& handler,
                                            const se::Value& target)
{
    std::vector<se::Value>& entry = scriptHandlers[eventName];
    entry.clear();
    entry.push_back(handler);
    entry.push_back(se::Value(target.asObject(), false));
    if (target.isObject()) {
        target.asObject()->watchLiveness();
        if (!closed) {
            if (keptTarget.object() != target.asObject())
                keptTarget.track(target.asObject());
            keptTarget.hold();
        }
        if (handler.isObject())
            target.asObject()->linkChild(handler.asObject());
    }
}

void JSB_SocketIODelegate::removeScriptHandler(const std::string& eventName)
{
    scriptHandlers.erase(eventName);
    if (scriptHandlers.empty())
        keptTarget.release();
}

void JSB_SocketIODelegate::clientClosed(SIOClient* client)
{
    closed = true;
    // Through the client: one that already heard "disconnect" from its
    // endpoint does not hear it again.
    client->deliverEvent("disconnect", std::string());
    keptTarget.release();
    dropListener(this);
}

void JSB_SocketIODelegate::clientFailed(SIOClient* client, const std::string& error)
{
    dispatchScriptEvent(client, "error", error);
}

void JSB_SocketIODelegate::dispatchScriptEvent(SIOClient* client, const std::string& eventName,
                                               const std::string& data)
{
    se::ScriptEngine::shared()->flushPendingException();
    se::ScriptScope scope;
    if (!engine::Application::shared())
        return;
    // Nothing reaches scripts that are being torn down (a connection that a
    // restart left without its handshake reply ends then).
    if (!se::ScriptEngine::shared()->isValid() || se::ScriptEngine::shared()->isInCleanup() ||
        !se::NativePtrToSeObjectMap::exists() ||
        se::NativePtrToSeObjectMap::lookup(client) == se::NativePtrToSeObjectMap::noEntry())
        return;
    se::ValueList args(1);
    if (data.empty())
        args[0].assignNull();
    else
        args[0].assignString(data);
    auto it = scriptHandlers.find(eventName);
    if (it != scriptHandlers.end() && it->second.size() == 2) {
        // Copies: the handler may replace this entry while it runs.
        se::Value handler = it->second[0];
        se::Value target = it->second[1];
        if (handler.isObject() && handler.asObject()->isCallable() && target.isObject() &&
            target.asObject()->isAlive())
            handler.asObject()->invoke(args, target.asObject());
    }
    if (eventName == "disconnect")
        engine::printLog("disconnect ... ");
}

// --- script class ----------------------------------------------------------------

namespace {

static bool SocketIO_connect(se::State& s)
{
    const se::ValueList& args = s.arguments();
    const size_t argc = args.size();
    if (argc < 1 || argc > 3) {
        std::fprintf(stderr, "[ERROR] (%s, %d): JSB SocketIO.connect: Wrong number of arguments\n", kSource, __LINE__);
        std::fflush(stderr);
        return false;
    }
    std::string url;
    if (!jsb_unpack_string(args[0], &url)) {
        reportError(__LINE__, __func__, "Error processing arguments");
        return false;
    }
    // A certificate file: the last argument when it is text (an options
    // object in the middle is ignored).
    std::string caFile;
    if (argc >= 2 && args[argc - 1].isString())
        caFile = args[argc - 1].asString();

    auto* listener = new JSB_SocketIODelegate();
    SIOClient* client = SocketIO::openClient(url, *listener, caFile);
    if (!client) {
        listener->dropRef();
        std::fprintf(stderr, "[ERROR] (%s, %d): SocketIO.connect return nullptr!\n", kSource, __LINE__);
        std::fflush(stderr);
        return false;
    }
    client->holdRef();
    listener->holdRef();
    // The creation reference is the finalizer's; the result roots the new
    // object until the script holds it.
    se::Object* object = se::Object::makeInstance(__jsb_SocketIO_class);
    s.result().assignObject(object, true);
    object->bindNative(client);
    return true;
}
SE_FUNCTION(SocketIO_connect)

static bool SocketIO_close(se::State& s)
{
    if (!s.arguments().empty()) {
        wrongCount(__LINE__, s.arguments().size(), 0);
        return false;
    }
    return true;
}
SE_FUNCTION(SocketIO_close)

static bool SocketIO_send(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    const se::ValueList& args = s.arguments();
    if (args.size() != 1) {
        wrongCount(__LINE__, args.size(), 1);
        return false;
    }
    std::string payload;
    if (!jsb_unpack_string(args[0], &payload)) {
        reportError(__LINE__, __func__, "Converting payload failed!");
        return false;
    }
    client = thisClient(s);
    SE_CHECK_NATIVE(client);
    client->sendMessage(payload);
    return true;
}
SE_FUNCTION(SocketIO_send)

static bool SocketIO_emit(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    const se::ValueList& args = s.arguments();
    if (args.empty()) {
        wrongCount(__LINE__, args.size(), 2);
        return false;
    }
    std::string eventName;
    if (!jsb_unpack_string(args[0], &eventName)) {
        reportError(__LINE__, __func__, "Converting eventName failed!");
        return false;
    }
    // No data (or undefined or null): the event goes without an argument.
    const bool hasData = args.size() >= 2 && !args[1].isNullOrUndefined();
    std::string payload;
    if (hasData && !jsb_unpack_string(args[1], &payload)) {
        reportError(__LINE__, __func__, "Converting payload failed!");
        return false;
    }
    client = thisClient(s);
    SE_CHECK_NATIVE(client);
    if (hasData)
        client->emitEvent(eventName, payload);
    else
        client->emitEvent(eventName);
    return true;
}
SE_FUNCTION(SocketIO_emit)

static bool SocketIO_disconnect(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    if (!s.arguments().empty()) {
        wrongCount(__LINE__, s.arguments().size(), 0);
        return false;
    }
    client->disconnectEndpoint();
    return true;
}
SE_FUNCTION(SocketIO_disconnect)

static bool SocketIO_on(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    const se::ValueList& args = s.arguments();
    if (args.size() != 2) {
        wrongCount(__LINE__, args.size(), 2);
        return false;
    }
    std::string eventName;
    if (!jsb_unpack_string(args[0], &eventName)) {
        reportError(__LINE__, __func__, "Converting eventName failed!");
        return false;
    }
    client = thisClient(s);
    SE_CHECK_NATIVE(client);
    // Only functions are kept: anything else could never be called, and
    // removes the event's handler.
    auto* listener = static_cast<JSB_SocketIODelegate*>(client->getDelegate());
    if (!args[1].isObject() || !args[1].asObject()->isCallable()) {
        listener->removeScriptHandler(eventName);
        return true;
    }
    listener->addScriptHandler(eventName, args[1], se::Value(s.scriptThis(), false));
    return true;
}
SE_FUNCTION(SocketIO_on)

static bool SocketIO_getTag(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    s.result().assignString(client->getTag());
    return true;
}
SE_GETTER(SocketIO_getTag)

static bool SocketIO_setTag(se::State& s)
{
    SIOClient* client = thisClient(s);
    SE_CHECK_NATIVE(client);
    // Only text is stored.
    if (s.arguments()[0].isString())
        client->assignTag(s.arguments()[0].asString());
    return true;
}
SE_SETTER(SocketIO_setTag)

static bool SocketIO_finalize(se::State& s)
{
    auto* client = static_cast<SIOClient*>(s.nativeThis());
    // Leaves its endpoint, also one that is still connecting, once it has.
    client->abandon();
    if (auto* listener = static_cast<JSB_SocketIODelegate*>(client->getDelegate())) {
        // A client that left its endpoint hears no close report: the
        // reference that report would have given up goes now.
        if (!client->isAttached() && !listener->closeReported())
            listener->dropRef();
        dropListener(listener);
    }
    client->dropRef();
    return true;
}
SE_FINALIZER(SocketIO_finalize)

} // namespace

bool register_socketio_class(se::Object* global)
{
    se::Class* cls = se::Class::make("SocketIO", global, nullptr, nullptr);
    cls->setFinalizer(SE_ENTRY(SocketIO_finalize));
    cls->addAccessor("tag", SE_ENTRY(SocketIO_getTag), SE_ENTRY(SocketIO_setTag));
    cls->addMethod("send", SE_ENTRY(SocketIO_send));
    cls->addMethod("emit", SE_ENTRY(SocketIO_emit));
    cls->addMethod("disconnect", SE_ENTRY(SocketIO_disconnect));
    cls->addMethod("on", SE_ENTRY(SocketIO_on));
    cls->publish();
    jsb_class_registry_insert(typeid(SocketIO).name(), cls);

    se::Value constructor;
    if (global->readProperty("SocketIO", &constructor) && constructor.isObject()) {
        constructor.asObject()->addFunction("connect", SE_ENTRY(SocketIO_connect));
        constructor.asObject()->addFunction("close", SE_ENTRY(SocketIO_close));
    }
    __jsb_SocketIO_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
