// The program's application object. Its launch hook boots the scripts: the
// script key and file hooks, the crash-report service and the script
// exception route to it, the native modules, the engine, then
// "jsb-adapter/jsb-builtin.js" and "main.js". It runs at the first start and
// again after every restart of the scripts. Main thread only.
#pragma once

#include "platform/Application.h"

class AppDelegate : public engine::Application {
public:
    // width and height in pixels.
    AppDelegate(int width, int height);

    bool applicationDidFinishLaunching() override;
    void enteredBackground() override;
    void returningToForeground() override;

    // Category and name under which script exceptions are reported.
    static constexpr int kScriptExceptionCategory = 5;
    static constexpr const char* kScriptExceptionName = "JSException";
};
