// The global script class XMLHttpRequest (see jsb_xmlhttprequest.h).
//
// Each instance owns one native XMLHttpRequest (its creation reference
// belongs to the script object). The seven native callbacks call the script
// handler of the same name, read from the instance when the event happens.
// From "loadstart" to "loadend" the instance is rooted, so a request runs to
// its end even when the script keeps no reference; roots still held when
// the object's sends are dropped (their responses ignored, or a new open)
// are released then. Callbacks of an object from an earlier script context (a restart)
// do nothing, and the finalizer clears them, so no event reaches a
// collected or stale instance; nor one the collector has condemned and not
// yet finalized (se::Object::isAlive), such as an instance dropped by the
// script before its send.
#include "scripting/js-bindings/manual/jsb_xmlhttprequest.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <typeinfo>

#include "base/Data.h"
#include "network/HttpRequest.h"
#include "network/XMLHttpRequest.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"

se::Class* __jsb_XMLHttpRequest_class = nullptr;

// "[ERROR] (<file>, <line>): <text>" on standard error.
#define XHR_REPORT(...)                                                                                        \
    do {                                                                                                       \
        std::fprintf(stderr, "[ERROR] (%s, %d): ", __FILE__, __LINE__);                                        \
        std::fprintf(stderr, __VA_ARGS__);                                                                     \
        std::fflush(stderr);                                                                                   \
    } while (0)

namespace {

// The instance's handler for the event, called with the instance as this;
// nothing when it is no function or the instance belongs to an earlier
// script context.
void callHandler(se::Object* instance, uint32_t vmId, const char* name)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine->isValid() || engine->vmId() != vmId || !instance->isAlive())
        return;
    se::Value handler;
    if (!instance->readProperty(name, &handler) || !handler.isObject() || !handler.asObject()->isCallable())
        return;
    se::ScriptScope scope;
    handler.asObject()->invoke(se::emptyValueList, instance);
}

// Native memory an instance keeps alive for as long as it lives (the
// response it holds), told to the collector: instances the game drops are
// collected as soon as that much memory of the engine's own would be. The
// body of a send is not told: the request gives it back when it ends,
// whenever the collector runs (told, it made a send run a collection).
void reportKept(size_t bytes)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (engine && engine->isValid())
        engine->reportNativeMemory(bytes);
}

void connectCallbacks(XMLHttpRequest* xhr, se::Object* instance)
{
    const uint32_t vmId = se::ScriptEngine::shared()->vmId();
    instance->watchLiveness();
    auto current = [vmId] { return se::ScriptEngine::shared()->isValid() && se::ScriptEngine::shared()->vmId() == vmId; };
    auto handler = [instance, vmId](const char* name) {
        return [instance, vmId, name] { callHandler(instance, vmId, name); };
    };
    xhr->onloadstart = [xhr, instance, vmId, current] {
        if (!current() || !instance->isAlive())
            return;
        instance->takeRoot();
        ++xhr->scriptRoots;
        callHandler(instance, vmId, "onloadstart");
    };
    xhr->onloadend = [xhr, instance, vmId, current] {
        callHandler(instance, vmId, "onloadend");
        if (current() && xhr->scriptRoots > 0) {
            --xhr->scriptRoots;
            instance->unroot();
        }
    };
    xhr->onsendsdropped = [xhr, instance, current] {
        while (current() && xhr->scriptRoots > 0) {
            --xhr->scriptRoots;
            instance->unroot();
        }
    };
    xhr->onload = [xhr, instance, vmId, current] {
        if (current())
            reportKept(xhr->responseTextLength() + static_cast<size_t>(xhr->getResponseData().byteCount()));
        callHandler(instance, vmId, "onload");
    };
    xhr->onreadystatechange = handler("onreadystatechange");
    xhr->onabort = handler("onabort");
    xhr->onerror = handler("onerror");
    xhr->ontimeout = handler("ontimeout");
}

// The native request of the call's this object; null when this is no
// XMLHttpRequest (a method called on another bound object). Bodies read it
// again once their texts are converted: a conversion may run the script,
// and the call acts on what exists then.
XMLHttpRequest* xhrOf(se::State& s)
{
    se::Object* self = s.scriptThis();
    if (!self || !self->isInstanceOf(__jsb_XMLHttpRequest_class))
        return nullptr;
    return static_cast<XMLHttpRequest*>(s.nativeThis());
}

// The first two arguments as text; false, with the count message, when
// there are fewer.
bool twoTexts(const se::ValueList& args, std::string* first, std::string* second)
{
    if (args.size() < 2) {
        XHR_REPORT("wrong number of arguments: %d, was expecting >=2\n", static_cast<int>(args.size()));
        return false;
    }
    jsb_unpack_string(args[0], first);
    jsb_unpack_string(args[1], second);
    return true;
}

// A header name as a refusal prints it: at most 128 bytes, controls as
// \xNN, so the line stays one line.
std::string printableName(const std::string& name)
{
    std::string out;
    for (char c : name.substr(0, 128)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void disconnectCallbacks(XMLHttpRequest* xhr)
{
    for (XMLHttpRequest::Callback* callback : {&xhr->onloadstart, &xhr->onload, &xhr->onloadend,
                                               &xhr->onreadystatechange, &xhr->onabort, &xhr->onerror,
                                               &xhr->ontimeout, &xhr->onsendsdropped})
        *callback = nullptr;
    xhr->scriptRoots = 0;
}

} // namespace

// A getter that answers one value of the native request.
#define XHR_GETTER(body, assign, expression)                                                                   \
    static bool body(se::State& s)                                                                             \
    {                                                                                                          \
        XMLHttpRequest* xhr = xhrOf(s);                                                                        \
        SE_CHECK_NATIVE(xhr);                                                                                  \
        s.result().assign(expression);                                                                         \
        return true;                                                                                           \
    }                                                                                                          \
    SE_GETTER(body)

static bool XMLHttpRequest_constructor(se::State& s)
{
    auto* xhr = new (std::nothrow) XMLHttpRequest();
    if (!xhr)
        return false;
    se::Object* instance = s.scriptThis();
    instance->bindNative(xhr);
    connectCallbacks(xhr, instance);
    return true;
}
SE_CONSTRUCTOR(XMLHttpRequest_constructor, __jsb_XMLHttpRequest_class)

static bool XMLHttpRequest_finalize(se::State& s)
{
    auto* xhr = static_cast<XMLHttpRequest*>(s.nativeThis());
    std::printf("XMLHttpRequest_finalize, %p ... \n", static_cast<void*>(xhr));
    std::fflush(stdout);
    disconnectCallbacks(xhr);
    if (xhr->refCount() == 1)
        xhr->dropRefLater();
    else
        xhr->dropRef();
    return true;
}
SE_FINALIZER(XMLHttpRequest_finalize)

static bool XMLHttpRequest_open(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    std::string method, url;
    if (!twoTexts(s.arguments(), &method, &url))
        return false;
    xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    s.result().assignBoolean(xhr->openRequest(method, url));
    return true;
}
SE_FUNCTION(XMLHttpRequest_open)

static bool XMLHttpRequest_abort(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    xhr->cancel();
    return true;
}
SE_FUNCTION(XMLHttpRequest_abort)

// A body it cannot send is reported here and still ends the request, with
// the events of a network error (XMLHttpRequest::refuseSend): a script that
// waits for onloadend is never left waiting.
static bool XMLHttpRequest_send(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    // Where browsers throw, the call goes on having done nothing: what the
    // object sent before is never sent again without a new open().
    if (!xhr->canSend()) {
        std::fprintf(stderr, "Refused to send: the request is not opened (call open() first)\n");
        std::fflush(stderr);
        return true;
    }
    const auto& args = s.arguments();
    if (args.empty() || args[0].isNullOrUndefined()) {
        xhr->sendRequest();
        return true;
    }
    const se::Value& body = args[0];
    if (body.isString()) {
        const std::string& text = body.asString();
        if (!xhr->sendBody(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
            XHR_REPORT("the body (%zu bytes) does not fit in memory: nothing is sent\n", text.size());
            return false;
        }
        return true;
    }
    if (body.isObject()) {
        se::Object* object = body.asObject();
        uint8_t* bytes = nullptr;
        size_t length = 0;
        // Any view of a buffer (a DataView too) sends the bytes it views; a
        // detached buffer sends none, as in browsers.
        if (!object->isBufferSource()) {
            XHR_REPORT("args[0] isn't a typed array or an array buffer\n");
            xhr->refuseSend("nothing was sent: the body is neither text, an ArrayBuffer nor a view of one");
            return false;
        }
        if (!object->bufferSourceBytes(&bytes, &length)) {
            if (object->isArrayBufferObject())
                XHR_REPORT("Failed to get data of ArrayBufferObject!\n");
            else
                XHR_REPORT("Failed to get data of TypedArray!\n");
            xhr->refuseSend("nothing was sent: the body's bytes could not be read");
            return false;
        }
        // Copied once, by the request, and only when the method sends a body.
        if (!xhr->sendBody(bytes, length)) {
            XHR_REPORT("the body (%zu bytes) does not fit in memory: nothing is sent\n", length);
            return false;
        }
        return true;
    }
    const char* type = body.isBoolean() ? "boolean" : "number";
    XHR_REPORT("args[0] type: %s isn't supported!\n", type);
    xhr->refuseSend(std::string("nothing was sent: the body is a ") + type +
                    ", neither text, an ArrayBuffer nor a view of one");
    return false;
}
SE_FUNCTION(XMLHttpRequest_send)

static bool XMLHttpRequest_setRequestHeader(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    std::string name, value;
    if (!twoTexts(s.arguments(), &name, &value))
        return false;
    xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    // As browsers do: the call goes on, and the field is never sent.
    const char* why = nullptr;
    switch (xhr->setRequestHeader(name, value)) {
        case XMLHttpRequest::HeaderRefusal::NONE: return true;
        case XMLHttpRequest::HeaderRefusal::RESERVED:
            std::fprintf(stderr, "Refused to set unsafe header \"%s\"\n", printableName(name).c_str());
            std::fflush(stderr);
            return true;
        case XMLHttpRequest::HeaderRefusal::NAME: why = "the name is not an HTTP token"; break;
        case XMLHttpRequest::HeaderRefusal::VALUE:
            why = "the value holds CR, LF, NUL or a character above U+00FF";
            break;
    }
    std::fprintf(stderr, "Refused to set header \"%s\": %s\n", printableName(name).c_str(), why);
    std::fflush(stderr);
    return true;
}
SE_FUNCTION(XMLHttpRequest_setRequestHeader)

static bool XMLHttpRequest_getAllResponseHeaders(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    s.result().assignString(xhr->getAllResponseHeaders());
    return true;
}
SE_FUNCTION(XMLHttpRequest_getAllResponseHeaders)

// The binding of "getResponseHeader" (its messages carry this name).
static bool XMLHttpRequest_getResonpseHeader(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    const auto& args = s.arguments();
    if (args.empty()) {
        XHR_REPORT("wrong number of arguments: %d, was expecting > 0\n", 0);
        return false;
    }
    std::string name;
    jsb_unpack_string(args[0], &name);
    xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    s.result().assignString(xhr->getResponseHeader(name));
    return true;
}
SE_FUNCTION(XMLHttpRequest_getResonpseHeader)

static bool XMLHttpRequest_overrideMimeType(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    const auto& args = s.arguments();
    if (!args.empty() && args[0].isString())
        xhr->setMimeTypeOverride(args[0].asString());
    return true;
}
SE_FUNCTION(XMLHttpRequest_overrideMimeType)

XHR_GETTER(XMLHttpRequest_getMIMEType, assignString, xhr->contentTypeOrText())
XHR_GETTER(XMLHttpRequest_getReadyState, assignUint8, static_cast<uint8_t>(xhr->getReadyState()))
XHR_GETTER(XMLHttpRequest_getStatus, assignUint16, xhr->getStatus())
XHR_GETTER(XMLHttpRequest_getStatusText, assignString, xhr->getStatusText())

// The response text as a script string: converted once per response and kept
// in a slot of the instance that scripts cannot see, so that reading a large
// text again costs nothing (each conversion would make a new copy of it).
// For the text type the native bytes then go: the kept string is the text,
// and a body holds its memory once, not twice.
static constexpr const char* kTextSlot = "responseText";

// The string kept for the current response text, or null.
static JSValueRef keptResponseText(se::State& s, const XMLHttpRequest* xhr)
{
    se::Object* instance = s.scriptThis();
    if (!instance || xhr->scriptTextVersion != xhr->getResponseTextVersion())
        return nullptr;
    JSValueRef kept = instance->heldValue(kTextSlot);
    return kept && JSValueIsString(se::jsglue::context(), kept) ? kept : nullptr;
}

static bool answerResponseText(se::State& s, XMLHttpRequest* xhr)
{
    if (JSValueRef kept = keptResponseText(s, xhr)) {
        s.setScriptResult(kept);
        return true;
    }
    se::Object* instance = s.scriptThis();
    if (xhr->responseTextLength() == 0 || !instance) {
        s.result().assignString(std::string(xhr->responseTextBytes(), xhr->responseTextLength()));
        return true;
    }
    JSValueRef value = se::jsglue::makeString(se::jsglue::context(), xhr->responseTextBytes(), xhr->responseTextLength());
    if (instance->holdValue(kTextSlot, value)) {
        xhr->scriptTextVersion = xhr->getResponseTextVersion();
        if (xhr->getResponseType() == XMLHttpRequest::ResponseType::STRING)
            xhr->releaseResponseText();
    }
    s.setScriptResult(value);
    return true;
}

// The body as one ArrayBuffer over the bytes the response brought (no
// copy), made at the first read and kept with the instance like the text:
// later reads of the same response answer that same buffer, as browsers do.
// The buffer shares the bytes with the native object; whichever lets them
// go last frees them. Pinned, so that a script's transfer() copies instead
// of taking them away.
static void dropSharedBody(void*, void* context)
{
    delete static_cast<std::shared_ptr<engine::Data>*>(context);
}

static bool answerResponseBuffer(se::State& s, XMLHttpRequest* xhr)
{
    constexpr const char* kSlot = "response";
    se::Object* instance = s.scriptThis();
    JSContextRef context = se::jsglue::context();
    if (instance && xhr->scriptDataVersion == xhr->getResponseDataVersion()) {
        JSValueRef kept = instance->heldValue(kSlot);
        if (kept && JSValueIsObject(context, kept)) {
            s.setScriptResult(kept);
            return true;
        }
    }
    const std::shared_ptr<engine::Data>& body = xhr->getResponseBody();
    JSValueRef made = nullptr;
    if (body && !body->hasNoBytes()) {
        auto* shared = new std::shared_ptr<engine::Data>(body);
        JSValueRef exception = nullptr;
        JSObjectRef buffer = JSObjectMakeArrayBufferWithBytesNoCopy(
            context, body->bytes(), static_cast<size_t>(body->byteCount()), dropSharedBody, shared, &exception);
        if (buffer)
            JSObjectGetArrayBufferBytesPtr(context, buffer, nullptr); // pins
        else
            delete shared;
        made = buffer;
    } else if (se::Object* empty = se::Object::makeArrayBufferObject(nullptr, 0)) {
        made = empty->jsObject();
        s.result().assignObject(empty, true);
        empty->releaseRef();
    }
    if (!made) {
        s.result().assignNull();
        return true;
    }
    if (instance) {
        instance->holdValue(kSlot, made);
        xhr->scriptDataVersion = xhr->getResponseDataVersion();
    }
    s.setScriptResult(made);
    return true;
}

// The response text parsed as JSON: from its bytes, or from the script's
// string once that holds the text alone.
static se::Object* parseResponseText(se::State& s, XMLHttpRequest* xhr)
{
    JSValueRef kept = xhr->responseTextLength() == 0 ? keptResponseText(s, xhr) : nullptr;
    if (kept) {
        JSStringRef text = JSValueToStringCopy(se::jsglue::context(), kept, nullptr);
        se::Object* made = text ? se::Object::makeFromJson(text) : nullptr;
        if (text)
            JSStringRelease(text);
        return made;
    }
    return se::Object::makeFromJson(xhr->responseTextBytes(), xhr->responseTextLength());
}

static bool XMLHttpRequest_getResponseText(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    return answerResponseText(s, xhr);
}
SE_GETTER(XMLHttpRequest_getResponseText)

static bool XMLHttpRequest_getResponseXML(se::State& s)
{
    s.result().assignNull();
    return true;
}
SE_GETTER(XMLHttpRequest_getResponseXML)

static bool XMLHttpRequest_getResponse(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    using Type = XMLHttpRequest::ResponseType;
    if (xhr->getResponseType() == Type::STRING)
        return answerResponseText(s, xhr);
    if (xhr->getReadyState() != XMLHttpRequest::ReadyState::DONE) {
        s.result().assignNull();
        return true;
    }
    se::Object* made = nullptr;
    switch (xhr->getResponseType()) {
        case Type::ARRAY_BUFFER: return answerResponseBuffer(s, xhr);
        case Type::JSON:
            made = parseResponseText(s, xhr);
            break;
        default:
            SE_REPORT_ERROR("Invalid response type");
            return false;
    }
    s.result().assignObject(made, true); // null gives null
    if (made)
        made->releaseRef();
    return true;
}
SE_GETTER(XMLHttpRequest_getResponse)

static bool XMLHttpRequest_getTimeout(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    const engine::network::HttpRequest* request = xhr->getRequest();
    const float milliseconds = request ? request->getTimeout() * 1000.0f : 0.0f;
    const float limit = static_cast<float>(std::numeric_limits<uint64_t>::max());
    s.result().assignUint64(milliseconds > 0.0f ? (milliseconds < limit ? static_cast<uint64_t>(milliseconds)
                                                                         : std::numeric_limits<uint64_t>::max())
                                                : 0);
    return true;
}
SE_GETTER(XMLHttpRequest_getTimeout)

static bool XMLHttpRequest_setTimeout(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    uint64_t milliseconds = 0;
    if (!jsb_unpack_ulong(s.arguments()[0], &milliseconds)) {
        SE_REPORT_ERROR("args[0] isn't a number");
        return false;
    }
    if (milliseconds <= 49) {
        std::fprintf(stderr, "The timeout value (%lu ms) is too small, please note that timeout unit is milliseconds!\n",
                     static_cast<unsigned long>(milliseconds));
        std::fflush(stderr);
    }
    xhr->setTimeout(milliseconds);
    return true;
}
SE_SETTER(XMLHttpRequest_setTimeout)

static bool XMLHttpRequest_getResponseType(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    switch (xhr->getResponseType()) {
        case XMLHttpRequest::ResponseType::STRING: s.result().assignString("text"); break;
        case XMLHttpRequest::ResponseType::ARRAY_BUFFER: s.result().assignString("arraybuffer"); break;
        case XMLHttpRequest::ResponseType::JSON: s.result().assignString("json"); break;
        default: break; // "document" reads as undefined
    }
    return true;
}
SE_GETTER(XMLHttpRequest_getResponseType)

static bool XMLHttpRequest_setResponseType(se::State& s)
{
    XMLHttpRequest* xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    std::string type;
    jsb_unpack_string(s.arguments()[0], &type);
    xhr = xhrOf(s);
    SE_CHECK_NATIVE(xhr);
    if (type == "text")
        xhr->setResponseType(XMLHttpRequest::ResponseType::STRING);
    else if (type == "arraybuffer")
        xhr->setResponseType(XMLHttpRequest::ResponseType::ARRAY_BUFFER);
    else if (type == "json")
        xhr->setResponseType(XMLHttpRequest::ResponseType::JSON);
    else if (type == "document")
        xhr->setResponseType(XMLHttpRequest::ResponseType::DOCUMENT);
    else {
        SE_REPORT_ERROR("The response type isn't supported!");
        return false;
    }
    return true;
}
SE_SETTER(XMLHttpRequest_setResponseType)

static bool XMLHttpRequest_getWithCredentials(se::State& s)
{
    std::printf("XMLHttpRequest.withCredentials isn't implemented on JSB!\n");
    std::fflush(stdout);
    return true;
}
SE_GETTER(XMLHttpRequest_getWithCredentials)

bool register_xmlhttprequest_class(se::Object* global)
{
    se::Class* cls = se::Class::make("XMLHttpRequest", global, nullptr, SE_ENTRY(XMLHttpRequest_constructor));
    cls->setFinalizer(SE_ENTRY(XMLHttpRequest_finalize));
    cls->addMethod("open", SE_ENTRY(XMLHttpRequest_open));
    cls->addMethod("abort", SE_ENTRY(XMLHttpRequest_abort));
    cls->addMethod("send", SE_ENTRY(XMLHttpRequest_send));
    cls->addMethod("setRequestHeader", SE_ENTRY(XMLHttpRequest_setRequestHeader));
    cls->addMethod("getAllResponseHeaders", SE_ENTRY(XMLHttpRequest_getAllResponseHeaders));
    cls->addMethod("getResponseHeader", SE_ENTRY(XMLHttpRequest_getResonpseHeader));
    cls->addMethod("overrideMimeType", SE_ENTRY(XMLHttpRequest_overrideMimeType));
    cls->addAccessor("__mimeType", SE_ENTRY(XMLHttpRequest_getMIMEType), nullptr);
    cls->addAccessor("readyState", SE_ENTRY(XMLHttpRequest_getReadyState), nullptr);
    cls->addAccessor("status", SE_ENTRY(XMLHttpRequest_getStatus), nullptr);
    cls->addAccessor("statusText", SE_ENTRY(XMLHttpRequest_getStatusText), nullptr);
    cls->addAccessor("responseText", SE_ENTRY(XMLHttpRequest_getResponseText), nullptr);
    cls->addAccessor("responseXML", SE_ENTRY(XMLHttpRequest_getResponseXML), nullptr);
    cls->addAccessor("response", SE_ENTRY(XMLHttpRequest_getResponse), nullptr);
    cls->addAccessor("timeout", SE_ENTRY(XMLHttpRequest_getTimeout), SE_ENTRY(XMLHttpRequest_setTimeout));
    cls->addAccessor("responseType", SE_ENTRY(XMLHttpRequest_getResponseType),
                     SE_ENTRY(XMLHttpRequest_setResponseType));
    cls->addAccessor("withCredentials", SE_ENTRY(XMLHttpRequest_getWithCredentials), nullptr);
    cls->publish();
    jsb_class_registry_insert(typeid(XMLHttpRequest).name(), cls);
    __jsb_XMLHttpRequest_class = cls;
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
