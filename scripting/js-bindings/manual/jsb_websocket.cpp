// The global script class "WebSocket" (see jsb_websocket.h).
//
// References: a constructed socket and its listener hold two references
// each (their creation and one taken here). The close report drops one of
// each, the finalizer the other; whichever comes last frees them.
//
// Lifetime of the script object: as in browsers, a socket that is
// connecting, open or closing and has handlers stays alive when the script
// keeps no reference to it. The listener roots the object from the
// constructor to the final close report; a report that finds none of the
// four handler properties on it gives the root back, so a socket nobody
// ever listened to is collected and its finalizer closes it. A report never
// touches an object the collector may have condemned (se::Object::isAlive).
// A socket being closed by "close" is also linked to the global object until
// its close report.
//
// Messages name fixed line numbers of this binding file rather than the
// lines that print them: tools that read the game's logs match on those
// numbers.
#include "scripting/js-bindings/manual/jsb_websocket.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/script-engine/SeApi.h"

using engine::network::WebSocket;

namespace {

se::Class* __jsb_WebSocket_class = nullptr;
int liveDelegates = 0;

constexpr const char* kSource = __FILE__;

constexpr int kArrayLengthLine = 310;
constexpr int kInitFailedWithProtocolsLine = 343;
constexpr int kInitFailedLine = 361;
constexpr int kConstructorCountLine = 379;
constexpr int kConstructorInvokeLine = 382;
constexpr int kArrayBufferLine = 417;
constexpr int kTypedArrayLine = 422;
constexpr int kSendCountLine = 438;
constexpr int kSendInvokeLine = 441;

// "jsb: ERROR: ..." with a reason of the binding's own wording.
void reportError(int line, const char* function, const char* reason)
{
    std::fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n%s", kSource, line, function, reason);
    std::fflush(stderr);
}

void reportLine(int line, const std::string& text)
{
    std::fprintf(stderr, "[ERROR] (%s, %d): %s\n", kSource, line, text.c_str());
    std::fflush(stderr);
}

// The socket of the call's this object; null unless this is a WebSocket
// object (a method called on another class's object must not reach it).
WebSocket* thisSocket(se::State& s)
{
    if (!s.nativeThis())
        return nullptr;
    se::Object* self = s.scriptThis();
    if (!self || !__jsb_WebSocket_class || !self->isInstanceOf(__jsb_WebSocket_class))
        return nullptr;
    return static_cast<WebSocket*>(s.nativeThis());
}

// Whether reports of the socket may still reach scripts: the application
// runs and the socket's script object is alive in the current context.
bool hasScriptObject(WebSocket* socket)
{
    if (!se::ScriptEngine::shared()->isValid() || !se::NativePtrToSeObjectMap::exists())
        return false;
    return se::NativePtrToSeObjectMap::lookup(socket) != se::NativePtrToSeObjectMap::noEntry();
}

constexpr const char* kHandlerNames[] = {"onopen", "onmessage", "onclose", "onerror"};

} // namespace

// --- listener ----------------------------------------------------------------

JSB_WebSocketDelegate::JSB_WebSocketDelegate()
{
    ++liveDelegates;
}

JSB_WebSocketDelegate::~JSB_WebSocketDelegate()
{
    --liveDelegates;
}

int JSB_WebSocketDelegate::liveCount()
{
    return liveDelegates;
}

void JSB_WebSocketDelegate::setJSDelegate(se::Object* object)
{
    jsDelegate.track(object);
    jsDelegate.hold();
}

se::Object* JSB_WebSocketDelegate::reachableTarget(WebSocket* socket) const
{
    if (!engine::Application::shared() || !hasScriptObject(socket) || !jsDelegate.alive())
        return nullptr;
    return jsDelegate.object();
}

void JSB_WebSocketDelegate::releaseWhenUnheard()
{
    se::Object* target = jsDelegate.object();
    if (!jsDelegate.holding() || !jsDelegate.alive())
        return;
    // Asked without reading them: a handler may be a getter, and the events
    // alone decide when handlers are looked up.
    for (const char* name : kHandlerNames) {
        if (target->hasProperty(name))
            return;
    }
    jsDelegate.release();
}

namespace {

// Builds {type, target} (plus what `fill` adds when the handler exists) and
// calls the handler with it, the socket's script object as this. A socket
// without that handler is normal (a script listens to what it needs), so a
// missing one is not reported.
template <class Fill>
void dispatchEvent(se::Object* target, const char* type, const char* handlerName, Fill fill)
{
    se::Value handler;
    if (!target->readProperty(handlerName, &handler) || !handler.isObject() || !handler.asObject()->isCallable())
        return;
    se::ObjectHolder event(se::Object::makePlainObject());
    event->writeProperty("type", se::Value(type));
    event->writeProperty("target", se::Value(target, false));
    fill(event.get());
    se::ValueList args;
    args.push_back(se::Value(event.get(), false));
    handler.asObject()->invoke(args, target);
}

} // namespace

void JSB_WebSocketDelegate::handleOpen(WebSocket* socket)
{
    se::ScriptScope scope;
    se::Object* target = reachableTarget(socket);
    if (!target)
        return;
    target->writeProperty("protocol", se::Value(socket->getProtocol()));
    dispatchEvent(target, "open", "onopen", [](se::Object*) {});
    releaseWhenUnheard();
}

void JSB_WebSocketDelegate::handleMessage(WebSocket* socket, const WebSocket::Message& message)
{
    se::ScriptScope scope;
    se::Object* target = reachableTarget(socket);
    if (!target)
        return;
    dispatchEvent(target, "message", "onmessage", [&message](se::Object* event) {
        if (message.isBinary) {
            se::Value data;
            se::Object* buffer = se::Object::makeArrayBufferObject(message.payload,
                                                                   static_cast<size_t>(message.length));
            if (buffer) {
                data.assignObject(buffer, true);
                buffer->releaseRef();
            }
            event->writeProperty("data", data);
        } else {
            // Every byte of the text (the length counts the terminating
            // zero), made a script string straight from the message.
            size_t length = message.length > 0 ? static_cast<size_t>(message.length - 1) : 0;
            event->writeProperty("data", se::jsglue::makeString(se::jsglue::context(), message.payload, length));
        }
    });
    releaseWhenUnheard();
}

void JSB_WebSocketDelegate::handleClose(WebSocket* socket)
{
    se::ScriptScope scope;
    if (!engine::Application::shared())
        return;
    if (se::Object* target = reachableTarget(socket)) {
        dispatchEvent(target, "close", "onclose", [](se::Object*) {});
        se::ScriptEngine::shared()->globalObject()->unlinkChild(target);
    }
    // The final report: nothing keeps the object for the socket any more.
    jsDelegate.release();
    socket->dropRef();
    // Last: this may free the listener itself.
    dropRef();
}

void JSB_WebSocketDelegate::handleError(WebSocket* socket, const WebSocket::ErrorKind&)
{
    se::ScriptScope scope;
    se::Object* target = reachableTarget(socket);
    if (!target)
        return;
    dispatchEvent(target, "error", "onerror", [](se::Object*) {});
    releaseWhenUnheard();
}

// --- script class ----------------------------------------------------------------

namespace {

static bool WebSocket_constructor(se::State& s)
{
    const se::ValueList& args = s.arguments();
    const size_t argc = args.size();
    if (argc < 1 || argc > 3) {
        std::fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting 1<= and <=3\n", kSource,
                     kConstructorCountLine, static_cast<int>(argc));
        std::fflush(stderr);
        return false;
    }
    std::string url;
    jsb_unpack_string(args[0], &url);

    std::vector<std::string> protocols;
    if (argc >= 2) {
        se::Object* list = args[1].asObject();
        if (list && list->isArrayObject()) {
            uint32_t length = 0;
            if (!list->arrayLength(&length)) {
                reportError(kArrayLengthLine, __func__, "getArrayLength failed!");
                return false;
            }
            for (uint32_t i = 0; i < length; ++i) {
                se::Value element;
                std::string protocol;
                if (list->readElement(i, &element) && jsb_unpack_string(element, &protocol))
                    protocols.push_back(protocol);
            }
        } else if (args[1].isString()) {
            protocols.push_back(args[1].asString());
        }
    }

    // A file of extra certificate authorities trusted for this connection.
    std::string caFile;
    if (argc == 3 && args[2].isString() && !args[2].asString().empty()) {
        caFile = engine::FileUtils::getInstance()->fullPathForFilename(args[2].asString());
        if (caFile.empty())
            caFile = args[2].asString();
    }

    auto* socket = new WebSocket();
    auto* delegate = new JSB_WebSocketDelegate();
    if (!socket->connectTo(*delegate, url, argc >= 2 ? &protocols : nullptr, caFile)) {
        socket->dropRef();
        delegate->dropRef();
        reportLine(argc == 1 ? kInitFailedLine : kInitFailedWithProtocolsLine, "WebSocket init failed!");
        return false;
    }

    se::Object* self = s.scriptThis();
    delegate->setJSDelegate(self);
    socket->holdRef();
    delegate->holdRef();
    self->writeProperty("url", args[0]);
    self->writeProperty("URL", args[0]);
    self->writeProperty("protocol", se::Value(""));
    self->bindNative(socket);
    return true;
}
SE_CONSTRUCTOR_AT(WebSocket_constructor, __jsb_WebSocket_class, kConstructorInvokeLine)

// A refused construction gives the script no object.
JSObjectRef WebSocket_constructorEntry(JSContextRef ctx, JSObjectRef constructor, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception)
{
    JSObjectRef made = SE_ENTRY(WebSocket_constructor)(ctx, constructor, argc, argv, exception);
    return made && se::jsglue::readNativePointer(made) ? made : nullptr;
}

static bool WebSocket_finalize(se::State& s)
{
    auto* socket = static_cast<WebSocket*>(s.nativeThis());
    if (socket->getReadyState() != WebSocket::State::CLOSED)
        socket->requestClose();
    auto* delegate = static_cast<JSB_WebSocketDelegate*>(socket->getDelegate());
    if (delegate)
        delegate->dropRef();
    if (socket->refCount() == 1)
        socket->dropRefLater();
    else
        socket->dropRef();
    return true;
}
SE_FINALIZER(WebSocket_finalize)

static bool WebSocket_send(se::State& s)
{
    WebSocket* socket = thisSocket(s);
    SE_CHECK_NATIVE(socket);
    const se::ValueList& args = s.arguments();
    if (args.size() != 1) {
        se::wrongArgumentCount(kSource, kSendCountLine, static_cast<int>(args.size()), 1);
        return false;
    }
    const se::Value& data = args[0];
    if (data.isString()) {
        socket->sendText(data.asString());
        return true;
    }
    se::Object* object = data.asObject();
    if (!object)
        return true;  // numbers, booleans, null and undefined send nothing
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // Every view of a buffer (any typed array, BigInt64Array and DataView
    // included) sends the bytes it views; a detached buffer sends none.
    if (object->isBufferSource()) {
        const bool buffer = object->isArrayBufferObject();
        if (!object->bufferSourceBytes(&bytes, &length) || length > UINT32_MAX) {
            reportError(buffer ? kArrayBufferLine : kTypedArrayLine, __func__,
                        buffer ? "getArrayBufferData failed!" : "getTypedArrayData failed!");
            return false;
        }
    }
    // Any other object sends an empty binary message.
    socket->sendBinary(bytes, static_cast<uint32_t>(length));
    return true;
}
SE_FUNCTION_AT(WebSocket_send, kSendInvokeLine)

static bool WebSocket_close(se::State& s)
{
    WebSocket* socket = thisSocket(s);
    SE_CHECK_NATIVE(socket);
    const se::ValueList& args = s.arguments();
    if (args.empty()) {
        socket->requestClose();
    } else if (args.size() == 1) {
        if (args[0].isString())
            socket->requestClose(1005, args[0].asString());
        else if (args[0].isNumber())
            socket->requestClose(args[0].asInt32(), "no_reason");
    } else if (args.size() == 2) {
        int32_t code = args[0].isNumber() || args[0].isBoolean() ? args[0].asInt32() : 0;
        std::string reason;
        jsb_unpack_string(args[1], &reason);
        // The reason's conversion may have run the script.
        socket = thisSocket(s);
        SE_CHECK_NATIVE(socket);
        socket->requestClose(code, reason);
    }
    // Keeps the object reachable until its close report.
    se::ScriptEngine::shared()->globalObject()->linkChild(s.scriptThis());
    return true;
}
SE_FUNCTION(WebSocket_close)

static bool WebSocket_getReadyState(se::State& s)
{
    WebSocket* socket = thisSocket(s);
    SE_CHECK_NATIVE(socket);
    s.result().assignInt32(static_cast<int32_t>(socket->getReadyState()));
    return true;
}
SE_GETTER(WebSocket_getReadyState)

static bool WebSocket_getBufferedAmount(se::State& s)
{
    WebSocket* socket = thisSocket(s);
    SE_CHECK_NATIVE(socket);
    s.result().assignUint32(socket->getBufferedAmount());
    return true;
}
SE_GETTER(WebSocket_getBufferedAmount)

static bool WebSocket_getExtensions(se::State& s)
{
    WebSocket* socket = thisSocket(s);
    SE_CHECK_NATIVE(socket);
    s.result().assignString(socket->getExtensions());
    return true;
}
SE_GETTER(WebSocket_getExtensions)

} // namespace

bool register_websocket_class(se::Object* global)
{
    se::Class* cls = se::Class::make("WebSocket", global, nullptr, WebSocket_constructorEntry);
    cls->setFinalizer(SE_ENTRY(WebSocket_finalize));
    cls->addMethod("send", SE_ENTRY(WebSocket_send));
    cls->addMethod("close", SE_ENTRY(WebSocket_close));
    cls->addAccessor("readyState", SE_ENTRY(WebSocket_getReadyState), nullptr);
    cls->addAccessor("bufferedAmount", SE_ENTRY(WebSocket_getBufferedAmount), nullptr);
    cls->addAccessor("extensions", SE_ENTRY(WebSocket_getExtensions), nullptr);
    cls->publish();

    se::Value constructor;
    if (global->readProperty("WebSocket", &constructor) && constructor.isObject()) {
        se::Object* object = constructor.asObject();
        object->writeProperty("CONNECTING", se::Value(static_cast<int32_t>(WebSocket::State::CONNECTING)));
        object->writeProperty("OPEN", se::Value(static_cast<int32_t>(WebSocket::State::OPEN)));
        object->writeProperty("CLOSING", se::Value(static_cast<int32_t>(WebSocket::State::CLOSING)));
        object->writeProperty("CLOSED", se::Value(static_cast<int32_t>(WebSocket::State::CLOSED)));
    }
    jsb_class_registry_insert(typeid(WebSocket).name(), cls);
    __jsb_WebSocket_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
