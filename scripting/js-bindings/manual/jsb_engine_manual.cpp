// Hand-written engine bindings (module 4 of the module list): the plist
// reader, sys.localStorage, the device motion query and the canvas context's
// accessors and bitmap callback. They complete classes that the generated
// engine bindings registered, through the prototypes those saved.
//
// The plist reader turns property-list XML into JSON text while the SAX
// parser walks it and lets the script engine's JSON reader build the result.
// Keys and strings are JSON-escaped and numbers must be JSON numbers, so
// text of the document can neither break the JSON nor add structure to it.
#include "scripting/js-bindings/manual/jsb_engine_manual.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "canvas/CanvasRenderingContext2D.h"
#include "platform/Device.h"
#include "platform/FileUtils.h"
#include "platform/SAXParser.h"
#include "scripting/js-bindings/auto/jsb_engine_auto_classes.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_storage_text.h"
#include "storage/LocalStorage.h"

namespace {

// "[ERROR] (<file>, <line>): <text>\n"
void reportLocated(const char* file, int line, const char* text)
{
    fprintf(stderr, "[ERROR] (%s, %d): %s\n", file, line, text);
    fflush(stderr);
}

// The jsb error line for the binding, then a reason text that is printed as
// it stands (no binding name before it, no line end after it).
void reportReason(const char* file, int line, const char* binding, const char* reason)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, binding);
    fputs(reason, stderr);
    fflush(stderr);
}

// The "jsb" object that module 1 keeps; the global's "jsb" when module 1 did
// not run.
se::Object* engineNamespace(se::Object* global, se::Value* holder)
{
    if (jsbObject)
        return jsbObject;
    if (global->readProperty("jsb", holder) && holder->isObject())
        return holder->asObject();
    return nullptr;
}

} // namespace

#define REPORT_LOCATED(text) reportLocated(__FILE__, __LINE__, text)
#define REPORT_REASON(reason) reportReason(__FILE__, __LINE__, __func__, reason)

// --- plist reader ---------------------------------------------------------------

// The one SAX delegate of the process. Its parser is the native object of
// the "PlistParser" script object; every parse runs on a parser of its own.
class __JSPlistDelegator : public engine::SAXDelegator {
public:
    static __JSPlistDelegator* shared()
    {
        static __JSPlistDelegator* instance = new (std::nothrow) __JSPlistDelegator();
        return instance;
    }

    engine::SAXParser* parser() { return &_parser; }

    std::string parse(const std::string& text)
    {
        _result.clear();
        _failed = false;
        engine::SAXParser parser;
        if (parser.init("UTF-8")) {
            parser.attachDelegate(this);
            parser.parseBuffer(text.data(), text.size());
        }
        if (_failed)
            return std::string();
        return _result;
    }

    void onElementStart(engine::SAXParser*, const char* name, const char**) override
    {
        _isStoringCharacters = true;
        _currentValue.clear();
        if (!_result.empty()) {
            char last = _result.back();
            if (last != '{' && last != '[' && last != ':')
                _result += ',';
        }
        if (strcmp(name, "dict") == 0)
            _result += '{';
        else if (strcmp(name, "array") == 0)
            _result += '[';
    }

    void onElementEnd(engine::SAXParser*, const char* name) override
    {
        _isStoringCharacters = false;
        if (strcmp(name, "dict") == 0) {
            _result += '}';
        } else if (strcmp(name, "array") == 0) {
            _result += ']';
        } else if (strcmp(name, "key") == 0) {
            appendJsonString(_currentValue);
            _result += ':';
        } else if (strcmp(name, "string") == 0) {
            appendJsonString(_currentValue);
        } else if (strcmp(name, "true") == 0) {
            _result += "true";
        } else if (strcmp(name, "false") == 0) {
            _result += "false";
        } else if (strcmp(name, "real") == 0 || strcmp(name, "integer") == 0) {
            // Anything but a JSON number could add structure to the result.
            if (!isJsonNumber(_currentValue))
                _failed = true;
            _result += _currentValue;
        }
    }

    void onText(engine::SAXParser*, const char* text, int32_t length) override
    {
        if (_isStoringCharacters && length > 0)
            _currentValue.append(text, static_cast<size_t>(length));
    }

private:
    __JSPlistDelegator() = default;

    void appendJsonString(const std::string& text)
    {
        static const char hex[] = "0123456789abcdef";
        _result += '"';
        for (unsigned char c : text) {
            switch (c) {
            case '"': _result += "\\\""; break;
            case '\\': _result += "\\\\"; break;
            case '\n': _result += "\\n"; break;
            case '\r': _result += "\\r"; break;
            case '\t': _result += "\\t"; break;
            case '\b': _result += "\\b"; break;
            case '\f': _result += "\\f"; break;
            default:
                if (c < 0x20) {
                    _result += "\\u00";
                    _result += hex[c >> 4];
                    _result += hex[c & 0xf];
                } else {
                    _result += static_cast<char>(c);
                }
            }
        }
        _result += '"';
    }

    // JSON's number grammar, with blanks allowed around it.
    static bool isJsonNumber(const std::string& text)
    {
        auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        size_t i = 0, n = text.size();
        while (i < n && isBlank(text[i]))
            ++i;
        while (n > i && isBlank(text[n - 1]))
            --n;
        if (i < n && text[i] == '-')
            ++i;
        if (i >= n || !isDigit(text[i]))
            return false;
        if (text[i] == '0')
            ++i;
        else
            while (i < n && isDigit(text[i]))
                ++i;
        if (i < n && text[i] == '.') {
            ++i;
            if (i >= n || !isDigit(text[i]))
                return false;
            while (i < n && isDigit(text[i]))
                ++i;
        }
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < n && (text[i] == '+' || text[i] == '-'))
                ++i;
            if (i >= n || !isDigit(text[i]))
                return false;
            while (i < n && isDigit(text[i]))
                ++i;
        }
        return i == n;
    }

    engine::SAXParser _parser;
    std::string _result;
    bool _isStoringCharacters = false;
    std::string _currentValue;
    bool _failed = false;
};

// The JSON text for a property-list text; empty when the document cannot be
// represented (the script then receives null).
static std::string jsb_plist_to_json(const std::string& plistText)
{
    __JSPlistDelegator* delegator = __JSPlistDelegator::shared();
    if (!delegator)
        return std::string();
    std::string json = delegator->parse(plistText);
    // Line feeds can only stand between tokens now (strings carry them
    // escaped); blanks there read the same.
    std::replace(json.begin(), json.end(), '\n', ' ');
    return json;
}

static bool js_PlistParser_getInstance(se::State& s)
{
    __JSPlistDelegator* delegator = __JSPlistDelegator::shared();
    if (!delegator || !__jsb_engine_SAXParser_class) {
        s.result().assignNull();
        return true;
    }
    engine::SAXParser* parser = delegator->parser();
    se::Object* object = se::Object::findByNative(parser);
    if (object) {
        s.result().assignObject(object, false);
        object->releaseRef();
        return true;
    }
    // Rooted until the engine's clean-up; the creation reference is the
    // binding's, dropped when the engine forgets its wrappers.
    object = se::Object::makeInstance(__jsb_engine_SAXParser_class);
    object->takeRoot();
    object->bindNative(parser);
    s.result().assignObject(object, false);
    return true;
}
SE_FUNCTION(js_PlistParser_getInstance)

static bool js_PlistParser_parse(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        fprintf(stderr, "[ERROR] (%s, %d): js_PlistParser_parse : wrong number of arguments: %d, was expecting %d\n",
                __FILE__, __LINE__, static_cast<int>(args.size()), 1);
        fflush(stderr);
        return false;
    }
    std::string text;
    if (!jsb_unpack_string(args[0], &text)) {
        REPORT_REASON("Error processing arguments");
        return false;
    }
    std::string json = jsb_plist_to_json(text);
    se::Object* object = json.empty() ? nullptr : se::Object::makeFromJson(json);
    if (object) {
        s.result().assignObject(object, true);
        object->releaseRef();
    } else {
        s.result().assignNull();
    }
    return true;
}
SE_FUNCTION(js_PlistParser_parse)

// --- sys.localStorage ---------------------------------------------------------------

// The store's file, fixed when the module registers (the writable path of
// that start). The file is opened by the first call that reads or writes it:
// a game that never touches localStorage does not load SQLite at boot.
static std::string storePath;
static bool storeOpened = false;

static void openStoreOnFirstUse()
{
    if (!storeOpened) {
        storeOpened = true;
        engine::kvStoreOpen(storePath);
    }
}

// The store call that is running: its arguments as the script passed them
// (texts cross in their script form, so lone surrogates survive) and the
// error it throws. Calls nest when an argument's string conversion runs
// script code that uses the store.
struct StoreCall {
    JSContextRef context;
    size_t argc;
    const JSValueRef* argv;
    JSValueRef thrown;
};
static StoreCall* currentStoreCall = nullptr;

// SE_FUNCTION for the store's functions: the common entry, with the call's
// own arguments at hand and the error the body leaves thrown into the script.
#define STORE_FUNCTION(body)                                                                                   \
    JSValueRef SE_ENTRY(body)(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,                    \
                              const JSValueRef argv[], JSValueRef* exception)                                  \
    {                                                                                                          \
        StoreCall call{ctx, argc, argv, nullptr};                                                              \
        StoreCall* outer = currentStoreCall;                                                                   \
        currentStoreCall = &call;                                                                              \
        JSValueRef result = ::se::functionEntry<body>(ctx, self, argc, argv, SE_ENTRY(body), #body, __FILE__,  \
                                                      __LINE__);                                               \
        currentStoreCall = outer;                                                                              \
        if (call.thrown && exception) {                                                                        \
            *exception = call.thrown;                                                                          \
            return JSValueMakeUndefined(ctx);                                                                  \
        }                                                                                                      \
        return result;                                                                                         \
    }

// The store's bytes for argument `index`: a string exactly as the script
// holds it, anything else by its string conversion.
static void unpackStoreText(se::State& s, size_t index, std::string* out)
{
    const se::Value& converted = s.arguments()[index];
    // The common conversion is exact unless it had to put U+FFFD in place
    // of a lone surrogate; only then is the script's string read again.
    if (converted.isString() && converted.asString().find("\xEF\xBF\xBD") == std::string::npos) {
        *out = converted.asString();
        return;
    }
    StoreCall* call = currentStoreCall;
    if (call && index < call->argc && JSValueIsString(call->context, call->argv[index])) {
        JSStringRef string = JSValueToStringCopy(call->context, call->argv[index], nullptr);
        out->clear();
        if (string) {
            jsb_storage_text::fromScript(string, out);
            JSStringRelease(string);
        }
        return;
    }
    jsb_unpack_string(converted, out);
}

static void packStoreText(se::State& s, const std::string& bytes)
{
    JSStringRef string = jsb_storage_text::toScript(bytes);
    s.setScriptResult(JSValueMakeString(currentStoreCall->context, string));
    JSStringRelease(string);
}

// A write the store refused throws, beside the store's own log line: when
// the store had no room, an Error named "QuotaExceededError" with code 22,
// as the web's storage throws (games catch it around setItem); a plain
// Error otherwise.
static void throwStoreFailure(const char* operation)
{
    JSContextRef ctx = currentStoreCall->context;
    const std::string text = std::string(operation) + ": " + engine::kvStoreLastFailureText();
    JSStringRef message = se::jsglue::utf8ToJsString(text);
    JSValueRef argument = JSValueMakeString(ctx, message);
    JSStringRelease(message);
    JSObjectRef error = JSObjectMakeError(ctx, 1, &argument, nullptr);
    if (!error)
        return;
    if (engine::kvStoreLastFailure() == engine::KvFailure::Space) {
        JSStringRef name = JSStringCreateWithUTF8CString("name");
        JSStringRef quota = JSStringCreateWithUTF8CString("QuotaExceededError");
        JSStringRef code = JSStringCreateWithUTF8CString("code");
        JSObjectSetProperty(ctx, error, name, JSValueMakeString(ctx, quota), kJSPropertyAttributeDontEnum, nullptr);
        JSObjectSetProperty(ctx, error, code, JSValueMakeNumber(ctx, 22), kJSPropertyAttributeDontEnum, nullptr);
        JSStringRelease(name);
        JSStringRelease(quota);
        JSStringRelease(code);
    }
    currentStoreCall->thrown = error;
}

static bool JSB_localStorageGetItem(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        REPORT_LOCATED("Invalid number of arguments");
        return false;
    }
    std::string key;
    unpackStoreText(s, 0, &key);
    // null: no such key. A store that cannot answer fails the call (the
    // script gets undefined), so a save is never mistaken for missing.
    std::string value;
    openStoreOnFirstUse();
    switch (engine::kvStoreRead(key, value)) {
    case engine::KvRead::Found:
        packStoreText(s, value);
        return true;
    case engine::KvRead::Missing:
        s.result().assignNull();
        return true;
    case engine::KvRead::Failed:
        break;
    }
    REPORT_REASON("the store could not be read");
    return false;
}
STORE_FUNCTION(JSB_localStorageGetItem)

static bool JSB_localStorageRemoveItem(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        REPORT_LOCATED("Invalid number of arguments");
        return false;
    }
    std::string key;
    unpackStoreText(s, 0, &key);
    openStoreOnFirstUse();
    if (!engine::kvStoreErase(key)) {
        REPORT_REASON("the store could not be written");
        throwStoreFailure("localStorage.removeItem");
        return false;
    }
    return true;
}
STORE_FUNCTION(JSB_localStorageRemoveItem)

static bool JSB_localStorageSetItem(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 2) {
        REPORT_LOCATED("Invalid number of arguments");
        return false;
    }
    std::string key, value;
    unpackStoreText(s, 0, &key);
    unpackStoreText(s, 1, &value);
    openStoreOnFirstUse();
    if (!engine::kvStorePut(key, value)) {
        REPORT_REASON("the store could not be written");
        throwStoreFailure("localStorage.setItem");
        return false;
    }
    return true;
}
STORE_FUNCTION(JSB_localStorageSetItem)

static bool JSB_localStorageClear(se::State& s)
{
    if (!s.arguments().empty()) {
        REPORT_LOCATED("Invalid number of arguments");
        return false;
    }
    openStoreOnFirstUse();
    if (!engine::kvStoreWipe()) {
        REPORT_REASON("the store could not be written");
        throwStoreFailure("localStorage.clear");
        return false;
    }
    return true;
}
STORE_FUNCTION(JSB_localStorageClear)

static bool JSB_localStorageKey(se::State& s)
{
    const auto& args = s.arguments();
    if (args.size() != 1) {
        REPORT_LOCATED("Invalid number of arguments");
        return false;
    }
    int32_t index = 0;
    if (!jsb_unpack_int32(args[0], &index)) {
        REPORT_REASON("Error processing arguments");
        return false;
    }
    std::string key;
    openStoreOnFirstUse();
    engine::kvStoreKeyAt(index, key);
    packStoreText(s, key);
    return true;
}
STORE_FUNCTION(JSB_localStorageKey)

static bool JSB_localStorage_getLength(se::State& s)
{
    int32_t count = 0;
    openStoreOnFirstUse();
    engine::kvStoreCount(count);
    s.result().assignInt32(count);
    return true;
}
SE_GETTER(JSB_localStorage_getLength)

static void register_sys_localStorage(se::Object* global)
{
    se::Value sys;
    if (!global->readProperty("sys", &sys) || !sys.isObject()) {
        se::Object* made = se::Object::makePlainObject();
        sys.assignObject(made, true);
        made->releaseRef();
        global->writeProperty("sys", sys);
    }

    se::Object* storage = se::Object::makePlainObject();
    se::ObjectHolder storageHolder(storage);
    sys.asObject()->writeProperty("localStorage", se::Value(storage, false));
    storage->addFunction("getItem", SE_ENTRY(JSB_localStorageGetItem));
    storage->addFunction("removeItem", SE_ENTRY(JSB_localStorageRemoveItem));
    storage->addFunction("setItem", SE_ENTRY(JSB_localStorageSetItem));
    storage->addFunction("clear", SE_ENTRY(JSB_localStorageClear));
    storage->addFunction("key", SE_ENTRY(JSB_localStorageKey));
    storage->defineAccessor("length", SE_ENTRY(JSB_localStorage_getLength), nullptr);

    storePath = engine::FileUtils::getInstance()->getWritablePath() + "/jsb.sqlite";
    storeOpened = false;
    // Closed with the engine; a call made after that (from a finaliser)
    // fails rather than reopening the store behind the next start's back.
    se::ScriptEngine::shared()->addPreCleanupHook([] {
        engine::kvStoreClose();
        storeOpened = true;
    });
    se::ScriptEngine::shared()->flushPendingException();
}

// --- Device.getDeviceMotionValue ------------------------------------------------------

// One rooted array per engine run, refilled at every call.
static se::Object* motionValueArray = nullptr;

static bool js_Device_getDeviceMotionValue(se::State& s)
{
    if (!motionValueArray) {
        motionValueArray = se::Object::makeArrayObject(9);
        if (!motionValueArray) {
            s.result().assignNull();
            return true;
        }
        motionValueArray->takeRoot();
    }
    const engine::MotionValue* motion = engine::Device::getDeviceMotionValue();
    const float values[9] = {
        motion->accelerationX,
        motion->accelerationY,
        motion->accelerationZ,
        motion->accelerationIncludingGravityX,
        motion->accelerationIncludingGravityY,
        motion->accelerationIncludingGravityZ,
        motion->rotationRateAlpha,
        motion->rotationRateBeta,
        motion->rotationRateGamma,
    };
    for (uint32_t i = 0; i < 9; ++i)
        motionValueArray->writeElement(i, se::Value(static_cast<double>(values[i])));
    s.result().assignObject(motionValueArray, false);
    return true;
}
SE_FUNCTION(js_Device_getDeviceMotionValue)

static void register_device(se::Object* ns)
{
    se::Value device;
    if (ns && ns->readProperty("Device", &device) && device.isObject())
        device.asObject()->addFunction("getDeviceMotionValue", SE_ENTRY(js_Device_getDeviceMotionValue));
    se::ScriptEngine::shared()->addPreCleanupHook([] {
        if (motionValueArray) {
            motionValueArray->unroot();
            motionValueArray->releaseRef();
            motionValueArray = nullptr;
        }
    });
    se::ScriptEngine::shared()->flushPendingException();
}

// --- canvas context: accessors and bitmap callback -------------------------------------------

using engine::CanvasRenderingContext2D;

// The texts of the accessor reports stand as they are, "#cls" and
// "#property" included; the jsb error line names the accessor itself.
#define CANVAS_ACCESSORS(property, field, unpack, type, pack, assign)                          \
    static bool js_cls_get_##property(se::State& s)                                            \
    {                                                                                          \
        auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());                   \
        if (!cobj) {                                                                           \
            REPORT_REASON("js_#cls_get_#property : Invalid Native Object");                    \
            return false;                                                                      \
        }                                                                                      \
        pack(cobj->field, &s.result());                                                        \
        return true;                                                                           \
    }                                                                                          \
    SE_GETTER(js_cls_get_##property)                                                           \
    static bool js_cls_set_##property(se::State& s)                                            \
    {                                                                                          \
        auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());                   \
        if (!cobj) {                                                                           \
            REPORT_REASON("js_#cls_set_#property : Invalid Native Object");                    \
            return false;                                                                      \
        }                                                                                      \
        const auto& args = s.arguments();                                                      \
        if (args.size() != 1) {                                                                \
            SE_REPORT_WRONG_ARGC(args.size(), 1);                                              \
            return false;                                                                      \
        }                                                                                      \
        type value{};                                                                          \
        if (!unpack(args[0], &value)) {                                                        \
            REPORT_REASON("js_#cls_set_#property : Error processing arguments");               \
            return false;                                                                      \
        }                                                                                      \
        /* The conversion may have run the script: the context as it is now. */              \
        cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());                         \
        if (!cobj) {                                                                           \
            REPORT_REASON("js_#cls_set_#property : Invalid Native Object");                    \
            return false;                                                                      \
        }                                                                                      \
        cobj->assign(value);                                                                   \
        return true;                                                                           \
    }                                                                                          \
    SE_SETTER(js_cls_set_##property)

CANVAS_ACCESSORS(_width, width, jsb_unpack_float, float, jsb_pack_float, assignWidth)
CANVAS_ACCESSORS(_height, height, jsb_unpack_float, float, jsb_pack_float, assignHeight)
CANVAS_ACCESSORS(lineWidth, lineWidth, jsb_unpack_float, float, jsb_pack_float, assignLineWidth)
CANVAS_ACCESSORS(lineJoin, lineJoin, jsb_unpack_string, std::string, jsb_pack_string, assignLineJoin)
CANVAS_ACCESSORS(lineCap, lineCap, jsb_unpack_string, std::string, jsb_pack_string, assignLineCap)
CANVAS_ACCESSORS(font, font, jsb_unpack_string, std::string, jsb_pack_string, assignFont)
CANVAS_ACCESSORS(textAlign, textAlign, jsb_unpack_string, std::string, jsb_pack_string, assignTextAlign)
CANVAS_ACCESSORS(textBaseline, textBaseline, jsb_unpack_string, std::string, jsb_pack_string, assignTextBaseline)
CANVAS_ACCESSORS(fillStyle, fillStyle, jsb_unpack_string, std::string, jsb_pack_string, assignFillStyle)
CANVAS_ACCESSORS(strokeStyle, strokeStyle, jsb_unpack_string, std::string, jsb_pack_string, assignStrokeStyle)
CANVAS_ACCESSORS(globalCompositeOperation, globalCompositeOperation, jsb_unpack_string, std::string,
                 jsb_pack_string, assignCompositeOperation)

#undef CANVAS_ACCESSORS

namespace {

// The canvas's script object (not rooted: it outlives its native context,
// which holds this) and the script function. The function is kept alive by
// the script's own registry (jsb.registerNativeRef) when it has one;
// otherwise it is rooted here, and the root is given back outside garbage
// collection, since the context is often destroyed by the canvas finalizer.
struct BufferUpdatedTarget {
    se::Value canvas;
    se::Value function;

    ~BufferUpdatedTarget()
    {
        if (function.isAutoRooted() && se::ScriptEngine::shared()->isCollectingGarbage()) {
            auto held = std::make_shared<se::Value>(std::move(function));
            CleanupTask::runWhenPoolClears([held] { held->assignUndefined(); });
        }
    }
};

} // namespace

static bool js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback(se::State& s)
{
    auto* cobj = static_cast<CanvasRenderingContext2D*>(s.nativeThis());
    SE_CHECK_NATIVE(cobj);
    const auto& args = s.arguments();
    if (args.size() != 1) {
        SE_REPORT_WRONG_ARGC(args.size(), 1);
        return false;
    }
    se::Object* function = args[0].asObject();
    if (!function || !function->isCallable()) {
        cobj->setCanvasBufferUpdatedCallback(nullptr);
        return true;
    }

    auto target = std::make_shared<BufferUpdatedTarget>();
    se::Object* canvas = s.scriptThis();
    if (canvas)
        target->canvas.assignObject(canvas, false);
    bool keptByScript = canvas && canvas->linkChild(function);
    target->function.assignObject(function, !keptByScript);

    cobj->setCanvasBufferUpdatedCallback([target](const engine::Data& bitmap) {
        se::ValueList args(1);
        jsb_pack_data(bitmap, &args[0]);
        target->function.asObject()->invoke(args, target->canvas.asObject());
    });
    return true;
}
SE_FUNCTION(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback)

static void register_canvas_context()
{
    se::Object* proto = __jsb_engine_CanvasRenderingContext2D_proto;
    if (!proto)
        return;
    proto->defineAccessor("_width", SE_ENTRY(js_cls_get__width), SE_ENTRY(js_cls_set__width));
    proto->defineAccessor("_height", SE_ENTRY(js_cls_get__height), SE_ENTRY(js_cls_set__height));
    proto->defineAccessor("lineWidth", SE_ENTRY(js_cls_get_lineWidth), SE_ENTRY(js_cls_set_lineWidth));
    proto->defineAccessor("lineJoin", SE_ENTRY(js_cls_get_lineJoin), SE_ENTRY(js_cls_set_lineJoin));
    proto->defineAccessor("lineCap", SE_ENTRY(js_cls_get_lineCap), SE_ENTRY(js_cls_set_lineCap));
    proto->defineAccessor("font", SE_ENTRY(js_cls_get_font), SE_ENTRY(js_cls_set_font));
    proto->defineAccessor("textAlign", SE_ENTRY(js_cls_get_textAlign), SE_ENTRY(js_cls_set_textAlign));
    proto->defineAccessor("textBaseline", SE_ENTRY(js_cls_get_textBaseline), SE_ENTRY(js_cls_set_textBaseline));
    proto->defineAccessor("fillStyle", SE_ENTRY(js_cls_get_fillStyle), SE_ENTRY(js_cls_set_fillStyle));
    proto->defineAccessor("strokeStyle", SE_ENTRY(js_cls_get_strokeStyle), SE_ENTRY(js_cls_set_strokeStyle));
    proto->defineAccessor("globalCompositeOperation", SE_ENTRY(js_cls_get_globalCompositeOperation),
                          SE_ENTRY(js_cls_set_globalCompositeOperation));
    proto->addFunction("_setCanvasBufferUpdatedCallback",
                       SE_ENTRY(js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback));
}

// --- the registrar ---------------------------------------------------------------------

bool register_engine_manual_bindings(se::Object* global)
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    se::Value nsHolder;
    se::Object* ns = engineNamespace(global, &nsHolder);

    se::Value plistParser;
    if (ns && ns->readProperty("PlistParser", &plistParser) && plistParser.isObject())
        plistParser.asObject()->addFunction("getInstance", SE_ENTRY(js_PlistParser_getInstance));
    if (__jsb_engine_SAXParser_proto)
        __jsb_engine_SAXParser_proto->addFunction("parse", SE_ENTRY(js_PlistParser_parse));
    engine->flushPendingException();

    register_sys_localStorage(global);
    register_device(ns);
    register_canvas_context();

    engine->flushPendingException();
    return true;
}
