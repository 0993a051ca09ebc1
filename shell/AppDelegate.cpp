// Boot sequence of the scripts (see AppDelegate.h).
#include "shell/AppDelegate.h"

#include <malloc.h>

#include "hotupdate/ReleaseCommit.h"
#include "scripting/js-bindings/event/EventDispatcher.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "scripting/script-engine/SeApi.h"
#include "shell/CrashReport.h"
#include "shell/Settings.h"
#include "ui/TextInputBox.h"

AppDelegate::AppDelegate(int width, int height) : engine::Application("Game", width, height) {}

bool AppDelegate::applicationDidFinishLaunching()
{
    se::ScriptEngine* engine = se::ScriptEngine::shared();

    jsb_set_script_cipher_key(buildSettings().scriptCipherKey);
    installTextInputBox();
    jsb_init_file_operation_delegate();

    CrashReport::start(buildSettings().crashReportAppId, false);

    // The location is not passed on: the stack already says where.
    engine->setExceptionListener([](const char* location, const char* message, const char* stack) {
        CrashReport::reportException(kScriptExceptionCategory, kScriptExceptionName, message ? message : "",
                                     stack ? stack : "");
    });

    jsb_register_all_modules();

    // A hot-update commit the process's end cut short is finished before any
    // script can read the storage folder (a game puts it in its search
    // paths first thing in main.js).
    engine::extension::ReleaseCommit::finishInterruptedCommits();

    // A failed launch or boot script is reported by the engine; the frames
    // run either way.
    engine->launch();
    {
        se::ScriptScope scope;
        jsb_eval_script_file("jsb-adapter/jsb-builtin.js", nullptr);
        jsb_eval_script_file("main.js", nullptr);
    }

    engine->addPostCleanupHook([] {
        jsb_class_registry_destroy();
        malloc_trim(0);
    });
    return true;
}

void AppDelegate::enteredBackground()
{
    engine::EventDispatcher::forwardBackground();
}

void AppDelegate::returningToForeground()
{
    engine::EventDispatcher::forwardForeground();
}
