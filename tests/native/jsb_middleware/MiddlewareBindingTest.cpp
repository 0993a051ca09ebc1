// The "middleware" bindings with the whole module list: a renderer class of
// the test's own (declared as a renderer) registered through the script,
// the process-wide and a script-made manager driving their own renderers,
// and a texture's parameter requests reaching its script callback.
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "editor-support/MiddlewareManager.h"
#include "editor-support/Texture2D.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "tests/native/jsb_engine/EngineBindingTestSupport.h"

namespace {

// Constructions minus destructions of CountingRenderer; the first test reads it around a
// collection to see exactly one native renderer destroyed.
int gLiveRenderers = 0;

// Ref lets the bindings own instances made from script, and IMiddleware lets a manager's addTimer
// accept them; update only counts its calls.
class CountingRenderer : public engine::Ref, public engine::middleware::IMiddleware {
public:
    CountingRenderer() { ++gLiveRenderers; }
    ~CountingRenderer() override { --gLiveRenderers; }
    void update(float) override { ++updates; }
    int updates = 0;
};

// Registering the class as implementing IMiddleware is what lets a script-made CountingRenderer be
// passed to a manager's addTimer.
JSB_CLASS_INTERFACE(CountingRenderer, engine::middleware::IMiddleware)
JSB_PROPERTY_READONLY(CountingRenderer, updates, js_test_CountingRenderer_get_updates)
JSB_CONSTRUCTOR(CountingRenderer, js_test_CountingRenderer_constructor)
JSB_FINALIZER(CountingRenderer, js_test_CountingRenderer_finalize)
JSB_REGISTER_CLASS(CountingRenderer, js_register_test_CountingRenderer, "CountingRenderer", void)

bool registerRenderer(se::Object* global) { return js_register_test_CountingRenderer(global); }

class MiddlewareBindingTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        view = gltest::makeView();
        // Pushed before the base SetUp so the class is registered with the engine that SetUp
        // builds.
        earlyRegistrars.push_back(registerRenderer);
        EngineBindingTest::SetUp();
    }
    void TearDown() override
    {
        EngineBindingTest::TearDown();
        // Runs after the base TearDown so the process-wide manager made by getInstance does not
        // carry renderers into the next test.
        engine::middleware::MiddlewareManager::destroyInstance();
    }
    std::unique_ptr<EngineGLView> view;
};


TEST_F(MiddlewareBindingTest, ManagersDriveOnlyTheirOwnRenderers)
{
    // b is added to own twice yet ends at 2 after two own.update calls, so a duplicate add
    // registers once; shared drives only a, giving 1.
    EXPECT_EQ(js("var shared = middleware.MiddlewareManager.getInstance(); var own = new middleware.MiddlewareManager();"
                 "var a = new CountingRenderer(), b = new CountingRenderer();"
                 "shared.addTimer(a); own.addTimer(b); own.addTimer(b);"
                 "shared.update(0.1); own.update(0.1); own.update(0.1);"
                 "[a.updates, b.updates].join()"),
              "1,2");
    EXPECT_EQ(js("shared.removeTimer(a); shared.update(0); a.updates"), "1");
    // A renderer collected while registered is never called again.
    int live = gLiveRenderers;
    // The trailing 0 just gives the script a value to compare.
    EXPECT_EQ(js("b = null; 0"), "0");
    engine->collectGarbage();
    // b is still registered with own, yet its native renderer is destroyed.
    EXPECT_EQ(gLiveRenderers, live - 1);
    // own's next update must not reach the destroyed renderer; 'ok' shows the script ran to its
    // end.
    EXPECT_EQ(js("own.update(0); 'ok'"), "ok");
}

TEST_F(MiddlewareBindingTest, ClassesAreRegisteredUnderTheirTypeNames)
{
    // Lookups take the type's mangled name, the form std::type_info::name gives under the Itanium
    // ABI.
    EXPECT_NE(jsb_class_registry_lookup("N6engine10middleware17MiddlewareManagerE"), nullptr);
    EXPECT_NE(jsb_class_registry_lookup("N6engine10middleware9Texture2DE"), nullptr);
    EXPECT_EQ(js("Object.keys(middleware).sort().join()"), "MiddlewareManager,Texture2D");
}

TEST_F(MiddlewareBindingTest, ParameterRequestsReachTheScriptCallback)
{
    se::Value texture;
    ASSERT_TRUE(eval("var got = []; var tex = new middleware.Texture2D(); tex.setRealTextureIndex(4);"
                     "tex.setTexParamCallback(function () {"
                     "  got.push([this === tex].concat(Array.prototype.slice.call(arguments))); });"
                     "tex.setRealTextureIndex(6); tex",
                     &texture));
    // The script object's native pointer lets the test call setTexParameters directly, as engine
    // code would.
    auto* native = static_cast<engine::middleware::Texture2D*>(texture.asObject()->nativePointer());
    native->setTexParameters({0x2601, 0x2600, 0x812F, 0x2901});
    // The callback gets the texture as this, then the latest real index (6, not 4), then the four
    // hex parameters in decimal.
    EXPECT_EQ(js("JSON.stringify(got)"), "[[true,6,9729,9728,33071,10497]]");
    js("tex.setTexParamCallback(null)");
    // With the callback cleared, this second request adds nothing to got.
    native->setTexParameters({0x2601, 0x2600, 0x812F, 0x2901});
    EXPECT_EQ(js("got.length"), "1");
}

} // namespace
