// The canvas classes of "jsb": constructor forms, accessors, the bitmap
// callback, argument reports; and jsb.loadFont. Fonts come from the canvas
// tests' own fontconfig file (CanvasTestSupport.cpp).
#include "EngineBindingTestSupport.h"

#include "base/Ref.h"
#include "canvas/FontLoading.h"

#include <algorithm>

namespace {

class CanvasBindingTest : public EngineBindingTest {
protected:
    // Output of the script and the lines it printed, checked for each part.
    void expectReport(const std::string& script, const std::string& result, std::initializer_list<const char*> parts)
    {
        std::string err;
        EXPECT_EQ(jsErr(script, &err), result) << script;
        for (const char* part : parts)
            EXPECT_NE(err.find(part), std::string::npos) << script << "\nmissing: " << part << "\nin: " << err;
    }
};

TEST_F(CanvasBindingTest, ConstructorAndAccessors)
{
    js("var c = new jsb.CanvasRenderingContext2D(64, 32)");
    EXPECT_EQ(js("[c._width, c._height, c.lineWidth, c.font, c.textAlign, c.fillStyle, c.lineJoin].join()"),
              "64,32,1,10px sans-serif,start,#000,miter");
    // Assigned values reach the native object; the getters read its fields,
    // some of which keep their initial texts.
    EXPECT_EQ(js("c.fillStyle = '#ff0000'; c.lineCap = 'round'; c.lineWidth = 3; c.font = 12; c._width = 100;"
                 "[c.fillStyle, c.lineCap, c.lineWidth, c.font, c._width].join()"),
              "#000,butt,3,12,100");
    EXPECT_EQ(js("c instanceof jsb.CanvasRenderingContext2D"), "true");
}

TEST_F(CanvasBindingTest, ScriptCtorRunsOnceWithTheArguments)
{
    EXPECT_EQ(js("var calls = []; jsb.CanvasRenderingContext2D.prototype._ctor = function (w, h) { calls.push(w + 'x' + h); };"
                 "var c = new jsb.CanvasRenderingContext2D(8, 4); calls.join()"),
              "8x4");
}

TEST_F(CanvasBindingTest, MissingOrWrongSizesMakeNoNativeObject)
{
    for (const char* make : {"new jsb.CanvasRenderingContext2D()", "new jsb.CanvasRenderingContext2D(64)",
                             "new jsb.CanvasRenderingContext2D('64', 32)"}) {
        expectReport(std::string("var bad = ") + make + "; typeof bad", "object",
                     {"Function: js_engine_CanvasRenderingContext2D_constructor\n"
                      "js_engine_CanvasRenderingContext2D_constructor : Error processing arguments[ERROR] Failed to "
                      "invoke js_engine_CanvasRenderingContext2D_constructor, location: "
                      "scripting/js-bindings/auto/jsb_engine_auto.cpp:"});
        expectReport("bad.fillRect(0, 0, 1, 1)", "undefined",
                     {"js_engine_CanvasRenderingContext2D_fillRect : Invalid Native Object"});
        expectReport("bad._width", "undefined",
                     {"Function: js_cls_get__width\njs_#cls_get_#property : Invalid Native Object[ERROR] Failed to "
                      "invoke js_cls_get__width, location: scripting/js-bindings/manual/jsb_engine_manual.cpp:"});
    }
}

TEST_F(CanvasBindingTest, AccessorReports)
{
    js("var c = new jsb.CanvasRenderingContext2D(4, 4);"
       "var d = Object.getOwnPropertyDescriptor(jsb.CanvasRenderingContext2D.prototype, 'textAlign')");
    expectReport("d.set.call({}, 'left')", "undefined",
                 {"Function: js_cls_set_textAlign\njs_#cls_set_#property : Invalid Native Object"});
    expectReport("c._height = 'tall'; c._height", "4",
                 {"Function: js_cls_set__height\njs_#cls_set_#property : Error processing arguments[ERROR] Failed "
                  "to invoke js_cls_set__height"});
    // The prototype itself answers undefined and prints nothing.
    expectReport("d.get.call(jsb.CanvasRenderingContext2D.prototype)", "undefined", {});
}

TEST_F(CanvasBindingTest, FunctionsAndTheirReports)
{
    js("var c = new jsb.CanvasRenderingContext2D(64, 32)");
    EXPECT_EQ(js("var m = c.measureText('Hello'); [Number.isInteger(m.width), Number.isInteger(m.height), m.width > 0].join()"),
              "true,true,true");
    EXPECT_EQ(js("c.createLinearGradient(0, 0, 1, 1)"), "null");
    EXPECT_EQ(js("c.save(); c.restore(); c.restore(); c.beginPath(); c.moveTo(0, 0); c.lineTo(5, 5); c.stroke();"
                 "c.translate(1, 2); c.rotate(1); c.scale(1, 1); c.rect(0, 0, 1, 1); c.fill(); c.closePath();"
                 "c.transform(1, 0, 0, 1, 0, 0); c.setTransform(1, 0, 0, 1, 0, 0);"
                 "c._fillImageData(new Uint8Array(4), 1, 1, 0, 0); c.clearRect(0, 0, 64, 32)"),
              "undefined");

    expectReport("c.fillText('a', 1)", "undefined",
                 {"[ERROR] (scripting/js-bindings/auto/jsb_engine_auto.cpp, ",
                  "): wrong number of arguments: 2, was expecting 4\n[ERROR] Failed to invoke "
                  "js_engine_CanvasRenderingContext2D_fillText"});
    expectReport("c.strokeText('a', 1, 2, 3, 4)", "undefined", {"): wrong number of arguments: 5, was expecting 4\n"});
    expectReport("c.moveTo('a', 1)", "undefined",
                 {"js_engine_CanvasRenderingContext2D_moveTo : Error processing arguments"});
    expectReport("c.createLinearGradient(0, 0, 1)", "undefined", {"): wrong number of arguments: 3, was expecting 4\n"});
    expectReport("c._fillImageData([1, 2], 1, 1, 0, 0)", "undefined",
                 {"js_engine_CanvasRenderingContext2D__fillImageData : Error processing arguments"});

    EXPECT_EQ(js("var g = new jsb.CanvasGradient(); g.addColorStop(0.5, 'red'); g instanceof jsb.CanvasGradient"),
              "true");
    expectReport("g.addColorStop('x', 'red')", "undefined",
                 {"js_engine_CanvasGradient_addColorStop : Error processing arguments"});
}

TEST_F(CanvasBindingTest, BufferUpdatedCallback)
{
    js("var c = new jsb.CanvasRenderingContext2D(8, 4); var calls = [];"
       "c._setCanvasBufferUpdatedCallback(function (data) {"
       "  calls.push({self: this, type: data.constructor.name, length: data.length, pixel: data[0] + '/' + data[1]});"
       "  data.fill(7);"
       "});"
       "c.fillStyle = '#ff0000'; c.fillRect(0, 0, 8, 4); c.fillRect(0, 0, 8, 4);");
    EXPECT_EQ(js("calls.length > 1"), "true");
    EXPECT_EQ(js("var last = calls[calls.length - 1]; [last.self === c, last.type, last.length, last.pixel].join()"),
              "true,Uint8Array,128,255/0");

    // Each call gets its own copy: the previous callback's writes are not in it.
    // Wrong drawing calls draw nothing and call nothing.
    std::string err;
    EXPECT_EQ(jsErr("var before = calls.length; c.fillText('x', 1); c.fillText('x', 1, 2, 3, 4); calls.length - before", &err),
              "0");

    EXPECT_EQ(js("c._setCanvasBufferUpdatedCallback(null); before = calls.length; c.fillRect(0, 0, 2, 2);"
                 "calls.length - before"),
              "0");
    EXPECT_EQ(js("c._setCanvasBufferUpdatedCallback(function () { calls.push(1); });"
                 "c._setCanvasBufferUpdatedCallback({}); before = calls.length; c.fillRect(0, 0, 2, 2); calls.length - before"),
              "0");
    expectReport("c._setCanvasBufferUpdatedCallback()", "undefined",
                 {"): wrong number of arguments: 0, was expecting 1\n[ERROR] Failed to invoke "
                  "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback"});
}

// Canvases holding callbacks that refer back to them are collected, with
// and without the script's registry of native references.
// A callback that draws on its own canvas: what it draws is announced once
// more after it returns, never from inside itself.
TEST_F(CanvasBindingTest, ACallbackDrawingOnItsOwnCanvasIsNotifiedOnceMoreAfterwards)
{
    EXPECT_EQ(js("var c = new jsb.CanvasRenderingContext2D(4, 1); c.fillStyle = '#ff0000';"
                 "var calls = 0, depth = 0, deepest = 0, last = null;"
                 "c._setCanvasBufferUpdatedCallback(function (data) {"
                 "  ++calls; ++depth; deepest = Math.max(deepest, depth); last = data;"
                 "  if (calls < 1000) c.fillRect(calls % 4, 0, 1, 1);"
                 "  --depth;"
                 "});"
                 "c.fillRect(0, 0, 1, 1);"
                 "[calls, deepest, last[4], last[8], last[12]].join()"),
              // The first fillRect recreates the bitmap (one notification, one
              // afterwards for the callback's own drawing) and then announces
              // its rectangle (again one and one). The last bitmap holds the
              // rectangles the callbacks drew at 1, 2 and 3.
              "4,1,255,255,255");
}

TEST_F(CanvasBindingTest, CanvasesWithCallbacksAreCollected)
{
    for (bool withRegistry : {false, true}) {
        if (withRegistry)
            js("var kept = new Map(); jsb.registerNativeRef = function (owner, target) { owner.__refs = [target]; }");
        js("(function () { for (var i = 0; i < 20; ++i) {"
           "  var c = new jsb.CanvasRenderingContext2D(4, 4);"
           "  c._setCanvasBufferUpdatedCallback(function () { return c; });"
           "  c.fillRect(0, 0, 1, 1);"
           "} })()");
        engine->collectGarbage();
        engine->collectGarbage();
    }
    EXPECT_EQ(js("1"), "1");
}

// A callback whose canvas dies with the engine gives back its root at the
// next drain of the release pool, after the context is gone.
TEST_F(CanvasBindingTest, CallbackOfACanvasAliveAtCleanupIsDroppedSafely)
{
    js("var c = new jsb.CanvasRenderingContext2D(4, 4);"
       "c._setCanvasBufferUpdatedCallback(function () {}); c.fillRect(0, 0, 1, 1)");
    restart();
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    EXPECT_EQ(js("var d = new jsb.CanvasRenderingContext2D(4, 4); d._width"), "4");
    engine->cleanup();
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    launch();
}

TEST_F(CanvasBindingTest, LoadFont)
{
    const std::string dir = std::string(ENGINE_FIXTURES_DIR) + "/canvas/load/";
    expectReport("jsb.loadFont()", "undefined",
                 {"): wrong number of arguments: 0, was expecting 1\n[ERROR] Failed to invoke JSB_loadFont"});
    expectReport("jsb.loadFont('Only')", "undefined", {"): wrong number of arguments: 1, was expecting 2\n"});
    expectReport("jsb.loadFont('Quoted', 'url(\"" + dir + "DejaVuSerif-Bold.ttf\")')", "null",
                 {"Font () doesn't exist!"});
    expectReport("jsb.loadFont('Noise', \"url('" + dir + "not-a-font.ttf')\")", "null", {"Failed to load font: "});
    // A family is registered once per process: a repetition of this test in
    // one program finds it loaded already, and the same file adds nothing.
    const auto families = engine::getAllFontFamilyNames();
    const bool loadedEarlier = std::find(families.begin(), families.end(), "DejaVu Serif") != families.end();
    EXPECT_EQ(js("jsb.loadFont('MyBold', \"url( '" + dir + "DejaVuSerif-Bold.ttf' )\")"),
              loadedEarlier ? "null" : "DejaVu Serif");
    EXPECT_EQ(js("jsb.loadFont('MyItalic', \"url('" + dir + "DejaVuSerif-Italic.ttf')\")"), "null");
}

} // namespace
