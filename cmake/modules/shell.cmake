# The application shell's services around the engine: the root view
# controller and device information, the service-class forwarder, toast
# overlays, the statistics reporter, the channel account and analytics
# services, and the platform pieces they stand on (window model,
# pasteboard, interface addresses, device identity).
# The application delegate (shell/AppController.cpp) links this module.
engine_module(appshell
  SOURCES
    platform/linux/NSThread.cpp
    platform/linux/UIWindow.cpp
    platform/linux/WindowCompositor.cpp
    platform/linux/UIPasteboard.cpp
    platform/linux/NetworkInterfaces.cpp
    platform/linux/DeviceIdentity.cpp
    shell/ShellSettings.cpp
    shell/ScriptCall.cpp
    shell/SDKWrapper.cpp
    shell/CBToast.cpp
    shell/Ravevid.cpp
    shell/DeviceModelNames.cpp
    shell/RootViewController.cpp
    shell/services/ChannelAccountService.cpp
    shell/services/AnalyticsService.cpp
  DEPS engine_viewdrawing engine_objc_bridge engine_app engine_image engine_files engine_script engine_base
       CURL::libcurl PkgConfig::PANGOCAIRO PkgConfig::CAIRO Threads::Threads)
