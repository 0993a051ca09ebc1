// The service-class forwarder: service classes named in the bundle's
// "project.json" ("serviceClassPath") are created once at launch and get
// the application delegate's life-cycle calls, each service only those it
// takes. Classes come from a registry compiled into the program (nothing is
// loaded dynamically): a name the registry does not know is logged and
// skipped. Process-wide singleton; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Value.h"

enum class ServiceLifecycleCall {
    DidFinishLaunching,
    DidBecomeActive,
    WillResignActive,
    DidEnterBackground,
    WillEnterForeground,
    WillTerminate,
};

// A service class's instance. It answers which calls it takes; the others
// never reach it.
class SDKService {
public:
    virtual ~SDKService() = default;
    virtual bool respondsTo(ServiceLifecycleCall call) const = 0;
    // launchOptions is set for DidFinishLaunching only.
    virtual void handle(ServiceLifecycleCall call, const engine::ValueDict* launchOptions) = 0;
    virtual std::string description() const = 0;
};

// Names of the service classes the program carries, with their factories.
class SDKServiceRegistry {
public:
    using Factory = std::function<std::unique_ptr<SDKService>()>;
    static void add(const std::string& className, Factory factory);
    static void remove(const std::string& className);
    // Null for a name the registry does not know.
    static std::unique_ptr<SDKService> create(const std::string& className);
};

class SDKWrapper {
public:
    // The one instance; the first call creates it and loads the services.
    static SDKWrapper& getInstance();
    // Adds getInstance to the bridge's classes (allocWithZone: and
    // copyWithZone: take a zone, which no script value converts to).
    static void registerBridgeMethods();
    // Where "project.json" is looked for (the bundle's resource folder);
    // set before the first getInstance. Empty: the file service's bundle.
    static void setResourcePath(const std::string& path);

    void initSDKWrapper() { loadSDKClass(); }
    // Reads "project.json" and creates the services in the order named.
    void loadSDKClass();
    const std::vector<std::unique_ptr<SDKService>>& sdkClasses() const { return _sdkClasses; }

    void applicationDidFinishLaunching(const engine::ValueDict& launchOptions);
    void applicationDidBecomeActive() { forward(ServiceLifecycleCall::DidBecomeActive, nullptr); }
    void applicationWillResignActive() { forward(ServiceLifecycleCall::WillResignActive, nullptr); }
    void applicationDidEnterBackground() { forward(ServiceLifecycleCall::DidEnterBackground, nullptr); }
    void applicationWillEnterForeground() { forward(ServiceLifecycleCall::WillEnterForeground, nullptr); }
    void applicationWillTerminate() { forward(ServiceLifecycleCall::WillTerminate, nullptr); }

    SDKWrapper(const SDKWrapper&) = delete;
    SDKWrapper& operator=(const SDKWrapper&) = delete;

private:
    SDKWrapper() = default;
    void forward(ServiceLifecycleCall call, const engine::ValueDict* launchOptions);

    std::vector<std::unique_ptr<SDKService>> _sdkClasses;
};
