// The window's root view controller. Its view is the engine's GL view; it
// keeps the game in portrait without a status bar or home indicator, starts
// the analytics service once its view has loaded, and answers the device
// information the scripts ask for (model name, OS version text, carrier,
// network type). Its class methods reach the analytics service and hand the
// device information to the scripts. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "base/Value.h"
#include "platform/linux/UIWindow.h"

class RootViewController : public UIViewController {
public:
    void loadView() override;
    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() const override { return 26; }
    bool shouldAutorotate() const override { return false; }
    bool prefersStatusBarHidden() const override { return true; }
    bool prefersHomeIndicatorAutoHidden() const override { return true; }

    // Device information (no instance state is used).
    std::string getNetconnType() const { return "WIFI"; }
    std::optional<std::string> phoneOb() const;
    std::string SystemVersion() const;
    std::string machineModel() const;
    std::string machineModelName() const;

    // The analytics service's application key, fixed for the build (from
    // the settings); never logged.
    static void setAnalyticsAppKey(const std::string& key);
    static constexpr const char* kAnalyticsChannelId = "brookfen_ios";

    // Class methods the scripts call through the bridge. The analytics ones
    // queue their work on the main queue and return at once.
    static void virtualCost(const std::optional<std::string>& item, const std::optional<std::string>& amount,
                            const std::optional<std::string>& level, const std::optional<std::string>& totalPrice);
    static void setQuest(const std::optional<std::string>& quest, const std::optional<std::string>& status,
                         const std::optional<std::string>& type);
    static void diyEvent(const std::optional<std::string>& name, const std::optional<std::string>& json);
    // submitRoleInfo:serverName:roleId:roleName:roleLevel:roleCTime:age:
    static void submitRoleInfo(const std::optional<std::string> (&args)[7]);
    // createRoleInfo:accountType:gender:age:serverId:ext:
    static void createRoleInfo(const std::optional<std::string> (&args)[6]);
    // The parsed JSON object (a dictionary or an array), or nullopt.
    static std::optional<engine::Value> dictionaryWithJsonString(const std::optional<std::string>& text);
    // Builds the device information as JSON and hands it to the scripts'
    // "engine.NativeCallGetSysInfoSucess"; answers the JSON text.
    static std::string getSysInfo();

    static void registerBridgeMethods();
};
