// A running test application whose scripts get the whole module list and
// start with the given prelude (the network binding tests).
#pragma once

#include "scripting/js-bindings/manual/jsb_module_register.h"
#include "tests/native/app/AppTestSupport.h"

namespace nettest {

// Started and launched; the caller deletes it (apptest::AppTest::TearDown).
inline apptest::TestApplication* startScriptApp(const char* prelude)
{
    auto* app = new apptest::TestApplication();
    app->onLaunch = [app] {
        jsb_register_all_modules();
        return app->launchScripts();
    };
    app->script = prelude;
    app->beginRunning();
    EXPECT_TRUE(apptest::pumpUntil([app] { return app->launches > 0; }));
    return app;
}

} // namespace nettest
