// The service-class forwarder.
#include "shell/SDKWrapper.h"
#include "base/JsonParse.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/FileUtils.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/NSLog.h"
#include "platform/linux/ObjcRuntime.h"

namespace {

std::map<std::string, SDKServiceRegistry::Factory>& registry()
{
    static std::map<std::string, SDKServiceRegistry::Factory> factories;
    return factories;
}

std::string& resourcePath()
{
    static std::string path;
    return path;
}

std::string jsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

std::string bundleResourcePath()
{
    if (!resourcePath().empty())
        return resourcePath();
    if (auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance()))
        return files->getBundlePath();
    return ".";
}

} // namespace

void SDKServiceRegistry::add(const std::string& className, Factory factory)
{
    registry()[className] = std::move(factory);
}

void SDKServiceRegistry::remove(const std::string& className)
{
    registry().erase(className);
}

std::unique_ptr<SDKService> SDKServiceRegistry::create(const std::string& className)
{
    auto found = registry().find(className);
    return found == registry().end() || !found->second ? nullptr : found->second();
}

SDKWrapper& SDKWrapper::getInstance()
{
    static SDKWrapper* instance = [] {
        auto* wrapper = new SDKWrapper();
        wrapper->initSDKWrapper();
        return wrapper;
    }();
    return *instance;
}

void SDKWrapper::registerBridgeMethods()
{
    objc::Runtime::shared().addClassMethod("SDKWrapper", "getInstance", "@", [](objc::Invocation& inv) {
        inv.setReturnObject(objc::Id::other(objc::objectDescription("SDKWrapper", &getInstance())));
    });
}

void SDKWrapper::setResourcePath(const std::string& path)
{
    resourcePath() = path;
}

void SDKWrapper::loadSDKClass()
{
    std::string path = bundleResourcePath();
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    path += "/project.json";

    std::vector<std::unique_ptr<SDKService>> services;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    rapidjson::Document doc;
    // Without a readable "project.json" object the launch goes on with no
    // services, as with a missing key.
    if (!in || !engine::parseJsonBounded(doc, text.str()) || !doc.IsObject()) {
        NSLog("SDKWrapper: cannot read %s as a JSON object; no service classes", path.c_str());
        _sdkClasses = std::move(services);
        return;
    }
    auto list = doc.FindMember("serviceClassPath");
    if (list == doc.MemberEnd()) {
        NSLog("(null)");
        _sdkClasses = std::move(services);
        return;
    }
    NSLog("%s", jsonText(list->value).c_str());
    if (!list->value.IsArray()) {
        NSLog("NSException");
        NSLog("serviceClassPath is not an array");
        _sdkClasses = std::move(services);
        return;
    }
    for (const auto& entry : list->value.GetArray()) {
        if (!entry.IsString()) {
            NSLog("NSException");
            NSLog("-[%s componentsSeparatedByString:]: unrecognized selector (entry %s is not a string)",
                  entry.IsNumber() ? "__NSCFNumber" : "NSObject", jsonText(entry).c_str());
            continue;
        }
        std::string name(entry.GetString(), entry.GetStringLength());
        size_t dot = name.rfind('.');
        std::string className = dot == std::string::npos ? name : name.substr(dot + 1);
        NSLog("%s", className.c_str());
        std::unique_ptr<SDKService> service;
        try {
            service = SDKServiceRegistry::create(className);
        } catch (const std::exception& e) {
            // A service that fails while it is made is skipped like a
            // missing one; the entries after it still load.
            NSLog("NSException");
            NSLog("%s", e.what());
            continue;
        }
        if (!service) {
            NSLog("NSException");
            NSLog("*** -[__NSArrayM insertObject:atIndex:]: object cannot be nil (no service class %s)",
                  className.c_str());
            continue;
        }
        NSLog("%s", service->description().c_str());
        services.push_back(std::move(service));
    }
    _sdkClasses = std::move(services);
}

void SDKWrapper::applicationDidFinishLaunching(const engine::ValueDict& launchOptions)
{
    forward(ServiceLifecycleCall::DidFinishLaunching, &launchOptions);
}

void SDKWrapper::forward(ServiceLifecycleCall call, const engine::ValueDict* launchOptions)
{
    for (auto& service : _sdkClasses)
        if (service->respondsTo(call))
            service->handle(call, launchOptions);
}
