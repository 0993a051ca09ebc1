// "JavaScriptObjCBridge": the scripts' one road into the application shell.
//
// Messages name a fixed source path and fixed line numbers for the bridge,
// which tools that read the game's logs match on; they are printed as they
// stand.
#include "scripting/js-bindings/manual/jsb_objc_bridge.h"

#include "platform/linux/NSLog.h"
#include "scripting/js-bindings/manual/jsb_conversions.h"
#include "scripting/script-engine/SeApi.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

// Set by register_objc_bridge_script_class after the class is published, and named in
// SE_CONSTRUCTOR for the constructor; null until registration has run.
se::Class* __jsb_JavaScriptObjCBridge_class = nullptr;

constexpr const char* kBridgeSource = "scripting/js-bindings/manual/JavaScriptObjCBridge";
constexpr int kWrongCountLine = 424;
constexpr int kCallFailedLine = 418;
constexpr int kInvokeLine = 427;

// Compares the code exactly against each entry in turn, and an empty list yields false. Callers
// use it to group the single-letter type codes that map to plain script numbers.
bool isOneOf(const std::string& code, std::initializer_list<const char*> codes)
{
    for (const char* c : codes)
        if (code == c)
            return true;
    return false;
}

// Sets the parameter from a number by the parameter's type code; false for
// a code a number cannot become.
bool numberSlot(const se::Value& value, const std::string& code, objc::Slot* slot)
{
    using K = objc::Slot::Kind;
    // Each code reads the number through the converter of its own width, so the value is narrowed
    // the way that converter narrows it. Float and double codes both store into d, and an object
    // parameter gets a boxed number tagged 'd'.
    if (code == "i") { slot->kind = K::Signed; slot->i = value.asInt32(); }
    else if (code == "q") { slot->kind = K::Signed; slot->i = value.asInt64(); }
    else if (code == "s") { slot->kind = K::Signed; slot->i = value.asInt16(); }
    else if (code == "c") { slot->kind = K::Signed; slot->i = value.asInt8(); }
    else if (code == "I") { slot->kind = K::Unsigned; slot->u = value.asUint32(); }
    else if (code == "Q") { slot->kind = K::Unsigned; slot->u = value.asUint64(); }
    else if (code == "S") { slot->kind = K::Unsigned; slot->u = value.asUint16(); }
    else if (code == "C") { slot->kind = K::Unsigned; slot->u = value.asUint8(); }
    else if (code == "f") { slot->kind = K::Float; slot->d = value.asFloat(); }
    else if (code == "d") { slot->kind = K::Double; slot->d = value.asNumber(); }
    else if (code == "@") { slot->kind = K::Object; slot->object = objc::Id::number(value.asNumber(), 'd'); }
    else return false;
    return true;
}

// Converts a method's return slot by the signature's return type code. Numeric codes read the slot
// through number() whatever kind the invocation left in it, so a Signed slot holding 5 under code
// "d" yields 5.0. The function returns false for a code with no mapping, which invoke reports as
// -1.
bool returnToValue(const objc::Slot& slot, const std::string& code, se::Value* out)
{
    using K = objc::Slot::Kind;
    auto number = [&slot]() -> double {
        switch (slot.kind) {
        case K::Signed: return static_cast<double>(slot.i);
        case K::Unsigned: return static_cast<double>(slot.u);
        case K::Float:
        case K::Double: return slot.d;
        // A Boolean slot read as a number gives 1 or 0, and any other kind, such as Object, gives
        // 0.
        case K::Boolean: return slot.b ? 1.0 : 0.0;
        default: return 0.0;
        }
    };
    // An object return goes through jsb_objc_to_value, and a slot of any other kind is converted
    // as nil instead.
    if (code == "@") {
        *out = jsb_objc_to_value(slot.kind == K::Object ? slot.object : objc::Id::nil());
    } else if (code == "B") {
        // A slot that is not Boolean is true when its numeric reading is non-zero: Signed 5 gives
        // true and Float 0.0 gives false.
        out->assignBoolean(slot.kind == K::Boolean ? slot.b : number() != 0.0);
    } else if (code == "f") {
        out->assignFloat(static_cast<float>(number()));
    } else if (isOneOf(code, {"i", "q", "s", "I", "Q", "S", "d", "c", "C"})) {
        out->assignNumber(number());
    } else {
        return false;
    }
    return true;
}

} // namespace

// Nil and dictionaries leave the value default-constructed, numbers become a boolean or a number
// by their type code, and strings, arrays and other objects become their text().
se::Value jsb_objc_to_value(const objc::Id& object)
{
    se::Value value;
    switch (object.kind()) {
    case objc::Id::Kind::Nil:
    case objc::Id::Kind::Dictionary:
        break;
    case objc::Id::Kind::Number: {
        // A number whose type code is neither B nor one of the listed numeric codes falls through,
        // so the value stays default-constructed.
        std::string code = object.objCType();
        if (code == "B")
            value.assignBoolean(object.boolValue());
        else if (isOneOf(code, {"i", "q", "s", "I", "Q", "S", "f", "d", "c", "C"}))
            value.assignNumber(object.doubleValue());
        break;
    }
    case objc::Id::Kind::String:
    case objc::Id::Kind::Array:
    case objc::Id::Kind::Other:
        value.assignString(object.text());
        break;
    }
    return value;
}

// Checks the class first, then the method, then the argument count, each failure setting its own
// code before any argument is converted. It then fills the invocation, runs it and converts the
// return value.
bool JavaScriptObjCBridge::StaticCall::invoke(const se::ValueList& args, se::Value& result)
{
    const objc::Runtime& runtime = objc::Runtime::shared();
    if (!runtime.classExists(_className)) {
        _errorCode = -5;
        return false;
    }
    const objc::MethodSignature* found = runtime.methodSignature(_className, _methodName);
    if (!found) {
        _errorCode = -3;
        NSLog("%s.%s method isn't found!", _className.c_str(), _methodName.c_str());
        return false;
    }
    const objc::MethodSignature signature = *found;
    // The signature counts the same positions as the whole script argument list, class and method
    // names included. For example, a signature of 3 positions accepts exactly a class name, a
    // method name and one value, and that value goes to position 2.
    if (signature.numberOfArguments() != args.size()) {
        _errorCode = -2;
        return false;
    }

    objc::Invocation invocation(signature);
    // Positions 0 and 1 carry the names and are never set on the invocation. Conversion stops at
    // the first argument that cannot fill its parameter, before the method runs.
    for (size_t i = 2; i < args.size(); ++i) {
        const se::Value& arg = args[i];
        const std::string& code = signature.argumentTypeAtIndex(i);
        objc::Slot slot;
        switch (arg.getType()) {
        // Undefined and null leave the slot default-constructed, and that empty slot is still
        // handed to setArgument.
        case se::Value::Type::Undefined:
        case se::Value::Type::Null:
            break;
        case se::Value::Type::Number:
            if (!numberSlot(arg, code, &slot)) {
                NSLog("Unsupported argument type: %s", code.c_str());
                _errorCode = -1;
                return false;
            }
            break;
        case se::Value::Type::Boolean:
            // A script boolean fills only a B parameter. numberSlot has no B case either, so a
            // number cannot fill a B parameter.
            if (code != "B") {
                NSLog("Unsupported argument type: %s", code.c_str());
                _errorCode = -1;
                return false;
            }
            slot.kind = objc::Slot::Kind::Boolean;
            slot.b = arg.asBoolean();
            break;
        case se::Value::Type::String:
            // A string object only ever goes into an object parameter: any
            // other parameter would be filled with a reference it cannot hold.
            if (code != "@") {
                NSLog("Unsupported argument type: %s", code.c_str());
                _errorCode = -1;
                return false;
            }
            slot.kind = objc::Slot::Kind::Object;
            slot.object = objc::Id::string(arg.asString());
            break;
        // Any other script type has no conversion and fails the call with -1.
        default:
            NSLog("Unsupported argument type, se::Value::Type: %d", static_cast<int>(arg.getType()));
            _errorCode = -1;
            return false;
        }
        // The slot is moved into the invocation and must not be read after this point.
        invocation.setArgument(i, std::move(slot));
    }

    const size_t returnLength = signature.methodReturnLength();
    const std::string returnType = signature.returnType;
    // Whatever a shell method throws stays on this side of the script
    // boundary: the call fails like any other and the script goes on.
    try {
        runtime.invoke(_className, _methodName, invocation);
    } catch (const std::exception& e) {
        NSLog("%s.%s raised: %s", _className.c_str(), _methodName.c_str(), e.what());
        _errorCode = -4;
        return false;
    } catch (...) {
        NSLog("%s.%s raised", _className.c_str(), _methodName.c_str());
        _errorCode = -4;
        return false;
    }
    // A method with no return value succeeds here, and result is left as the caller passed it in.
    if (returnLength == 0)
        return true;
    // returnValue() is read only after invoke returned without throwing.
    if (!returnToValue(invocation.returnValue(), returnType, &result)) {
        NSLog("not support return type = %s", returnType.c_str());
        _errorCode = -1;
        return false;
    }
    return true;
}

// Script entry for callStaticMethod(className, methodName, ...). It returns true on every path, so
// a failed call gives the script undefined plus stderr lines rather than a script exception.
static bool JavaScriptObjCBridge_callStaticMethod(se::State& s)
{
    const se::ValueList& args = s.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting >=2\n", kBridgeSource,
                     kWrongCountLine, static_cast<int>(args.size()));
        se::invokeFailure(__func__, kBridgeSource, kInvokeLine);
        s.result().assignUndefined();
        return true;
    }
    std::string className;
    std::string methodName;
    // The unpack results are not checked; whatever names come out go straight to the registry
    // lookup.
    jsb_unpack_string(args[0], &className);
    jsb_unpack_string(args[1], &methodName);

    JavaScriptObjCBridge::StaticCall call(className, methodName);
    if (!call.invoke(args, s.result())) {
        s.result().assignUndefined();
        std::fprintf(stderr, "[ERROR] (%s, %d): call (%s.%s) failed, result code: %d\n", kBridgeSource,
                     kCallFailedLine, className.c_str(), methodName.c_str(), call.errorCode());
        se::invokeFailure(__func__, kBridgeSource, kInvokeLine);
    }
    // stderr is flushed after every call, successful ones included.
    std::fflush(stderr);
    return true;
}
SE_FUNCTION(JavaScriptObjCBridge_callStaticMethod)

static bool JavaScriptObjCBridge_constructor(se::State& s)
{
    // With nothrow, an allocation failure returns false to the engine instead of throwing.
    auto* native = new (std::nothrow) JavaScriptObjCBridge();
    if (!native)
        return false;
    s.scriptThis()->bindNative(native);
    // The object is recorded as script-owned, so that deleteIfScriptOwned in the finalizer frees
    // it when the script object is collected.
    se::ScriptOwnedNativeMap::insert(native);
    return true;
}
SE_CONSTRUCTOR(JavaScriptObjCBridge_constructor, __jsb_JavaScriptObjCBridge_class)

static bool JavaScriptObjCBridge_finalize(se::State& s)
{
    se::deleteIfScriptOwned<JavaScriptObjCBridge>(s.nativeThis());
    return true;
}
SE_FINALIZER(JavaScriptObjCBridge_finalize)

bool register_objc_bridge_script_class(se::Object* global)
{
    se::Class* cls = se::Class::make("JavaScriptObjCBridge", global, nullptr,
                                     SE_ENTRY(JavaScriptObjCBridge_constructor));
    cls->setFinalizer(SE_ENTRY(JavaScriptObjCBridge_finalize));
    cls->addMethod("callStaticMethod", SE_ENTRY(JavaScriptObjCBridge_callStaticMethod));
    cls->publish();
    __jsb_JavaScriptObjCBridge_class = cls;
    // Clears any script exception left pending by class creation, and the function reports true
    // regardless.
    se::ScriptEngine::shared()->flushPendingException();
    return true;
}
