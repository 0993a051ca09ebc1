// The root view controller and the device information.
#include "shell/RootViewController.h"
#include "base/JsonParse.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <mutex>

#include "platform/Application.h"
#include "platform/linux/DeviceIdentity.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/NSLog.h"
#include "platform/linux/ObjcRuntime.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIDevice.h"
#include "shell/DeviceModelNames.h"
#include "shell/ScriptCall.h"
#include "shell/services/AnalyticsService.h"

namespace {

// Application key read by the block that viewDidLoad queues, so setAnalyticsAppKey has to run
// before that block runs on the main loop, or start receives whatever value is stored at that
// moment.
std::string gAnalyticsAppKey;

// Converts a parsed JSON tree recursively into engine values: objects become dictionaries keyed by
// member name, arrays become lists in order, every number becomes a double (an integer 3 arrives
// as 3.0), and null yields an empty Value.
engine::Value toValue(const rapidjson::Value& json)
{
    if (json.IsObject()) {
        engine::ValueDict dict;
        for (auto& m : json.GetObject())
            dict[std::string(m.name.GetString(), m.name.GetStringLength())] = toValue(m.value);
        return engine::Value(std::move(dict));
    }
    if (json.IsArray()) {
        engine::ValueList list;
        for (auto& e : json.GetArray())
            list.push_back(toValue(e));
        return engine::Value(std::move(list));
    }
    if (json.IsString())
        return engine::Value(std::string(json.GetString(), json.GetStringLength()));
    if (json.IsBool())
        return engine::Value(json.GetBool());
    if (json.IsNumber())
        return engine::Value(json.GetDouble());
    return engine::Value();
}

// Compact JSON text of one value, so a string member keeps its quotes, as in "x".
std::string jsonText(const rapidjson::Value& json)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    json.Accept(writer);
    return buffer.GetString();
}

// The description a dictionary or array gives in log lines and as a
// script result.
std::string describe(const rapidjson::Value& json)
{
    // Arrays are written in parentheses with comma-separated items and objects in braces with
    // "name = value;" lines, each indented four spaces; for example {"a":1} gives "{\n    a =
    // 1;\n}", and an empty object gives "{}" because first stays true and no newline is added.
    const bool isArray = json.IsArray();
    std::string text = isArray ? "(" : "{";
    bool first = true;
    if (isArray) {
        for (auto& e : json.GetArray()) {
            text += (first ? "\n    " : ",\n    ") + jsonText(e);
            first = false;
        }
    } else {
        for (auto& m : json.GetObject()) {
            text += std::string("\n    ") + m.name.GetString() + " = " + jsonText(m.value) + ";";
            first = false;
        }
    }
    return text + (first ? "" : "\n") + (isArray ? ")" : "}");
}

// Missing text fails at once; otherwise the text must parse and its root must be an object or an
// array, so a bare number or string is rejected.
bool parseJson(const std::optional<std::string>& text, rapidjson::Document* doc)
{
    if (!text)
        return false;
    // Only a dictionary or an array is a JSON object of the platform's parser.
    return engine::parseJsonBounded(*doc, *text) && (doc->IsObject() || doc->IsArray());
}

// A missing value becomes the empty text, so callers can pass it straight to atoi and strtof.
std::string str(const std::optional<std::string>& value)
{
    return value.value_or("");
}

} // namespace

void RootViewController::loadView()
{
    engine::Application* application = engine::Application::shared();
    // Without an application the view is set to null.
    setView(application ? application->view() : nullptr);
}

void RootViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Starting the service is deferred to a later turn of the main run loop instead of running
    // inside viewDidLoad.
    RunLoop::main().dispatchAsync([] {
        AnalyticsService& analytics = Analytics::service();
        analytics.start(gAnalyticsAppKey, kAnalyticsChannelId);
        analytics.setLogEnabled(false);
    });
}

void RootViewController::setAnalyticsAppKey(const std::string& key)
{
    gAnalyticsAppKey = key;
}

std::optional<std::string> RootViewController::phoneOb() const
{
    const CTCarrier& carrier = DeviceIdentity::shared().subscriberCellularProvider();
    // A carrier with a country code answers its name; without one the method logs and answers an
    // empty text rather than nullopt.
    if (carrier.isoCountryCode)
        return carrier.carrierName;
    NSLog("没有SIM卡");
    return std::string();
}

std::string RootViewController::SystemVersion() const
{
    // strtof reads only the leading number, so "16.1.2" becomes 16.1 and is printed as "IOS16.10";
    // text with no number gives "IOS0.00".
    const float version = std::strtof(UIDevice::currentDevice().systemVersion().c_str(), nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "IOS%.2f", static_cast<double>(version));
    return text;
}

std::string RootViewController::machineModel() const
{
    static std::once_flag once;
    static std::string machine;
    // The machine identifier is fetched once per process and the cached copy is returned on every
    // later call.
    std::call_once(once, [] { machine = DeviceIdentity::shared().machine(); });
    return machine;
}

std::string RootViewController::machineModelName() const
{
    static std::once_flag once;
    static std::string name;
    // The model name is likewise computed once from machineModel and cached for all later calls.
    std::call_once(once, [this] { name = deviceModelName(machineModel()); });
    return name;
}

void RootViewController::virtualCost(const std::optional<std::string>& item, const std::optional<std::string>& amount,
                                     const std::optional<std::string>&, const std::optional<std::string>& totalPrice)
{
    const std::string name = str(item);
    // Text that is missing or not a number gives a count of 0 here and a price of 0 on the next
    // line; the level argument is ignored.
    const int count = std::atoi(str(amount).c_str());
    const float price = std::strtof(str(totalPrice).c_str(), nullptr);
    RunLoop::main().dispatchAsync([name, count, price] { Analytics::service().economyEvent(name, count, price, "none"); });
}

void RootViewController::setQuest(const std::optional<std::string>& quest, const std::optional<std::string>& status,
                                  const std::optional<std::string>& type)
{
    int state = -1;
    // Only "0", "1" and "2" are accepted as states; any other status, or none, returns before an
    // event is queued.
    if (status == std::string("0"))
        state = 0;
    else if (status == std::string("1"))
        state = 1;
    else if (status == std::string("2"))
        state = 2;
    if (state < 0)
        return;
    std::string q = str(quest), t = str(type);
    RunLoop::main().dispatchAsync([q, state, t] { Analytics::service().questEvent(q, state, t); });
}

void RootViewController::diyEvent(const std::optional<std::string>& name, const std::optional<std::string>& json)
{
    std::optional<engine::ValueDict> data;
    rapidjson::Document doc;
    // Only a JSON object becomes event data; an array or text that fails to parse leaves data
    // empty, and the custom event is still sent with the name alone.
    if (parseJson(json, &doc) && doc.IsObject())
        data = toValue(doc).dictRef();
    std::string n = str(name);
    RunLoop::main().dispatchAsync([n, data] { Analytics::service().customEvent(n, data); });
}

void RootViewController::submitRoleInfo(const std::optional<std::string> (&a)[7])
{
    const std::string accountId = str(a[5]), age = str(a[6]), serverId = str(a[0]), role = str(a[3]);
    // Exactly "0" gives gender 0; any other text, including a missing one, gives 1.
    const int gender = a[1] == std::string("0") ? 0 : 1;
    // Element 2 is not read; element 4 supplies the level, parsed with atoi so non-numeric text
    // gives 0.
    const int level = std::atoi(str(a[4]).c_str());
    RunLoop::main().dispatchAsync([=] { Analytics::service().loginEvent(accountId, gender, age, serverId, level, role); });
}

void RootViewController::createRoleInfo(const std::optional<std::string> (&a)[6])
{
    const std::string accountId = str(a[0]), accountType = str(a[1]), age = str(a[3]), serverId = str(a[4]),
                      role = str(a[5]);
    // Same gender rule as submitRoleInfo, here taken from element 2.
    const int gender = a[2] == std::string("0") ? 0 : 1;
    RunLoop::main().dispatchAsync(
        [=] { Analytics::service().registerEvent(accountId, gender, age, serverId, accountType, role); });
}

std::optional<engine::Value> RootViewController::dictionaryWithJsonString(const std::optional<std::string>& text)
{
    rapidjson::Document doc;
    // Fails with nullopt under the same rules as parseJson; the converted tree is returned without
    // the describe text that the bridge method produces.
    if (!parseJson(text, &doc))
        return std::nullopt;
    return toValue(doc);
}

std::string RootViewController::getSysInfo()
{
    NSLog("开始获取设备信息");
    // A temporary controller that only serves to call the device-information methods, none of
    // which read instance state.
    RootViewController probe;  // never shown
    const std::string model = probe.machineModelName();
    const std::string os = probe.SystemVersion();
    // A carrier the system does not name goes out as an empty text.
    const std::string carrier = probe.phoneOb().value_or("");
    const std::string network = probe.getNetconnType();
    const std::string idfa = DeviceIdentity::shared().advertisingIdentifier();
    const std::string package = DeviceIdentity::shared().infoDictionaryValue("CFBundleIdentifier").value_or("");

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // The pointers refer to the locals above, which live until the loop has written them.
    const std::pair<const char*, const std::string*> fields[] = {
        {"devicetype", &model}, {"osversion", &os}, {"op", &carrier},
        {"network", &network},  {"idfa", &idfa},    {"packageName", &package},
    };
    for (const auto& field : fields) {
        writer.Key(field.first);
        // The explicit length makes the writer emit the whole string instead of stopping at the
        // first NUL byte.
        writer.String(field.second->c_str(), static_cast<rapidjson::SizeType>(field.second->size()));
    }
    writer.EndObject();
    std::string json(buffer.GetString(), buffer.GetSize());
    NSLog("%s", json.c_str());
    // The scripts receive the JSON before it is returned to a native caller.
    callScriptFunction("engine.NativeCallGetSysInfoSucess", json);
    return json;
}

void RootViewController::registerBridgeMethods()
{
    objc::Runtime& rt = objc::Runtime::shared();
    const char* cls = "RootViewController";
    // The type string gives a void return and one object code per selector argument; each argument
    // reaches the C++ method as an optional string.
    rt.addClassMethod(cls, "virtualCost:itemAmount:level:itemTotalPrice:", "v@@@@", [](objc::Invocation& inv) {
        virtualCost(inv.stringArgument(0), inv.stringArgument(1), inv.stringArgument(2), inv.stringArgument(3));
    });
    rt.addClassMethod(cls, "setQuest:questStatus:questType:", "v@@@", [](objc::Invocation& inv) {
        setQuest(inv.stringArgument(0), inv.stringArgument(1), inv.stringArgument(2));
    });
    rt.addClassMethod(cls, "diyEvent:data:", "v@@",
                      [](objc::Invocation& inv) { diyEvent(inv.stringArgument(0), inv.stringArgument(1)); });
    rt.addClassMethod(cls, "submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:age:", "v@@@@@@@",
                      [](objc::Invocation& inv) {
                          // All seven arguments are copied in selector order, so the positions
                          // used by submitRoleInfo follow the order of this selector.
                          std::optional<std::string> a[7];
                          for (size_t i = 0; i < 7; ++i)
                              a[i] = inv.stringArgument(i);
                          submitRoleInfo(a);
                      });
    rt.addClassMethod(cls, "createRoleInfo:accountType:gender:age:serverId:ext:", "v@@@@@@",
                      [](objc::Invocation& inv) {
                          std::optional<std::string> a[6];
                          for (size_t i = 0; i < 6; ++i)
                              a[i] = inv.stringArgument(i);
                          createRoleInfo(a);
                      });
    // Scripts receive the describe text wrapped as an array or dictionary object, or nil when
    // parseJson fails, rather than the converted value.
    rt.addClassMethod(cls, "dictionaryWithJsonString:", "@@", [](objc::Invocation& inv) {
        rapidjson::Document doc;
        auto text = inv.stringArgument(0);
        if (!parseJson(text, &doc))
            inv.setReturnObject(objc::Id::nil());
        else if (doc.IsArray())
            inv.setReturnObject(objc::Id::array(describe(doc)));
        else
            inv.setReturnObject(objc::Id::dictionary(describe(doc)));
    });
    // The JSON returned by getSysInfo is dropped here; scripts get it only through the callback.
    rt.addClassMethod(cls, "getSysInfo", "v", [](objc::Invocation&) { getSysInfo(); });
}
