// What the script tests cannot see of XMLHttpRequest: the roots its script
// object holds, and native objects that go away with a request in flight.
#include "NetworkTestSupport.h"

#include "../app/AppTestSupport.h"
#include "network/HttpRequest.h"
#include "network/XMLHttpRequest.h"
#include "scripting/js-bindings/manual/jsb_module_register.h"

namespace {

class XMLHttpRequestTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        app = new apptest::TestApplication();
        app->onLaunch = [] {
            jsb_register_all_modules();
            return se::ScriptEngine::shared()->launch();
        };
        app->beginRunning();
        ASSERT_TRUE(apptest::pumpUntil([this] { return app->launches > 0; }));
        ASSERT_GT(server.port(), 0);
        evalText("var base = 'http://127.0.0.1:" + std::to_string(server.port()) + "';");
    }

    // The script object held in the global variable `name`.
    se::Object* scriptObject(const std::string& name)
    {
        se::Value v;
        se::ScriptEngine::shared()->globalObject()->readProperty(name.c_str(), &v);
        return v.asObject();
    }

    nettest::FixtureServer server;
};

TEST_F(XMLHttpRequestTest, RootedFromSendToTheEndOfTheRequest)
{
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"load", "x.open('GET', base + '/slow/100?id=load'); x.send();"},
        {"two sends", "x.open('GET', base + '/slow/100?id=two'); x.send(); x.send();"},
        {"network failure", "x.open('GET', 'http://127.0.0.1:1/'); x.send();"},
        // Its response arrives while the object is UNSENT and is ignored.
        {"send without open", "x.send();"},
        {"time-out", "x.timeout = 50; x.open('GET', base + '/slow/300?id=timeout'); x.send();"},
    };
    for (const Case& c : cases) {
        evalText(std::string("var x = new XMLHttpRequest(); x.ended = false;"
                             "x.onloadend = function () { x.ended = true; };") +
                 c.script);
        se::Object* x = scriptObject("x");
        ASSERT_NE(x, nullptr);
        EXPECT_GE(x->rootCount(), 1u) << c.what;
        auto* native = static_cast<XMLHttpRequest*>(x->nativePointer());
        // Every exchange's response has come back and no root is left.
        EXPECT_TRUE(apptest::pumpUntil([&] {
            return x->rootCount() == 0 && native->scriptRoots == 0 && native->getRequest()->refCount() == 1;
        })) << c.what << ": roots " << x->rootCount();
        evalText("x = null;");
    }
}

TEST_F(XMLHttpRequestTest, AnObjectDestroyedInFlightIsNeverReached)
{
    // Aborted, then destroyed while its exchange runs; the response arrives
    // later and must not touch it (the sanitizer run watches).
    for (const char* path : {"/slow/200?id=gone", "/status/200"}) {
        auto* xhr = new XMLHttpRequest();
        int called = 0;
        xhr->onload = xhr->onerror = xhr->onloadend = [&called] { ++called; };
        ASSERT_TRUE(xhr->openRequest("GET", server.url(path)));
        xhr->sendRequest();
        engine::network::HttpRequest* request = xhr->getRequest();
        request->holdRef();
        xhr->cancel();
        const int afterAbort = called;
        xhr->dropRef();
        EXPECT_TRUE(apptest::pumpUntil([&] { return request->refCount() == 1; }));
        EXPECT_EQ(called, afterAbort);
        EXPECT_FALSE(static_cast<bool>(request->getResponseCallback()));
        request->dropRef();
    }
}

} // namespace
