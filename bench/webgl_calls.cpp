// Calls per second of gl.uniform4f and gl.bindTexture from a script loop,
// through the WebGL binding, beside bare JavaScriptCore callbacks that read
// the same arguments and make the same GL calls (the floor any binding
// pays). One headless GL view and one script context for all runs.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/GLStateCache.h"
#include "platform/linux/EngineGLView.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"
#include "scripting/script-engine/SeApi.h"
#include "ScriptCallLoop.h"

namespace {

// Each script loop makes this many calls per benchmark iteration: the value is written into all
// four loops through the %d fields below, and run() multiplies the iteration count by it, so the
// reported item rate is calls per second.
constexpr int kCallsPerIteration = 10000;

// Reads all five arguments as numbers and passes them straight to glUniform4f, with no wrapper
// lookup. Any other argument count makes no GL call, and undefined is returned either way.
JSValueRef bareUniform4f(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception)
{
    if (argc == 5) {
        // The script passes the global loc here, which setLocation has set to the location of "u"
        // in the program the script is using.
        GLint location = static_cast<GLint>(JSValueToNumber(ctx, argv[0], exception));
        glUniform4f(location, static_cast<GLfloat>(JSValueToNumber(ctx, argv[1], exception)),
                    static_cast<GLfloat>(JSValueToNumber(ctx, argv[2], exception)),
                    static_cast<GLfloat>(JSValueToNumber(ctx, argv[3], exception)),
                    static_cast<GLfloat>(JSValueToNumber(ctx, argv[4], exception)));
    }
    return JSValueMakeUndefined(ctx);
}

// Takes exactly two arguments; with any other count no bind happens.
JSValueRef bareBindTexture(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef* exception)
{
    // The same work as the binding: the texture comes as its script object
    // (or null) and its GL name is read from the wrapper behind it.
    if (argc == 2) {
        // The first argument is the constant the script's loop passes on every call.
        GLenum target = static_cast<GLenum>(JSValueToNumber(ctx, argv[0], exception));
        GLuint texture = 0;
        // Null or any non-object leaves the name at 0, so with the script alternating (i & 1)
        // every other call binds tex and the rest bind 0. Two calls in a row therefore never ask
        // for the same binding.
        if (JSValueIsObject(ctx, argv[1])) {
            // An object with no private pointer also gives 0, the same as null.
            auto* wrapper = static_cast<WebGLObject*>(JSObjectGetPrivate(JSValueToObject(ctx, argv[1], exception)));
            texture = wrapper ? wrapper->_id : 0;
        }
        // The bind goes through engine::glstate rather than glBindTexture, so both paths pay for
        // whatever that layer does.
        engine::glstate::bindTexture(target, texture);
    }
    return JSValueMakeUndefined(ctx);
}

// Builds the whole setup once, in order: a 16x16 surfaceless view made current, the script engine
// launched with the GL bindings, a global `bare` object, the script that defines the loops, the
// uniform location, and finally the four cached loop functions.
class Fixture {
public:
    Fixture()
    {
        // An overwrite flag of 0 keeps any value the caller already exported.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        const engine::GLSurfaceFormat format = engine::resolveSurfaceFormat(2, 0, 0);
        view = EngineGLView::viewWithFrame({0, 0, 16, 16}, format.pixelFormat, format.depthFormat, false, nullptr,
                                           false, 0);
        // The script evaluated below creates shaders, a program and a texture, so a GL context
        // must be current before it runs.
        view->makeCurrent();

        engine = se::ScriptEngine::shared();
        // The pre-init hook and both registrars are added before launch(), which starts the engine
        // that should have them.
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(jsb_make_gl_context_object);
        engine->addBindingRegistrar(JSB_register_opengl);
        engine->launch();
        se::Object* global = engine->globalObject();

        se::Object* bare = se::Object::makePlainObject();
        bare->addFunction("uniform4f", bareUniform4f);
        bare->addFunction("bindTexture", bareBindTexture);
        // Once the global property refers to the object, the reference returned by makePlainObject
        // is released.
        global->writeProperty("bare", se::Value(bare, false));
        bare->releaseRef();

        // Four loops share one template. Each %d becomes kCallsPerIteration, and the text must fit
        // in 2048 bytes or snprintf cuts it off.
        char script[2048];
        snprintf(script, sizeof(script), R"JS(
var gl = __gl;
var vs = gl.createShader(0x8B31);
gl.shaderSource(vs, "attribute vec2 a; uniform vec4 u; void main() { gl_Position = vec4(a, 0.0, 1.0) + u; }");
gl.compileShader(vs);
var fs = gl.createShader(0x8B30);
gl.shaderSource(fs, "precision mediump float; void main() { gl_FragColor = vec4(1.0); }");
gl.compileShader(fs);
var p = gl.createProgram();
gl.attachShader(p, vs); gl.attachShader(p, fs); gl.linkProgram(p); gl.useProgram(p);
var tex = gl.createTexture();
var loc = 0;
function setLocation(l) { loc = l; }
function boundUniform() { for (var i = 0; i < %d; ++i) gl.uniform4f(loc, i, 1.5, 2, 0.25); }
function bareUniform() { for (var i = 0; i < %d; ++i) bare.uniform4f(loc, i, 1.5, 2, 0.25); }
function boundBind() { for (var i = 0; i < %d; ++i) gl.bindTexture(0x0DE1, (i & 1) ? tex : null); }
function bareBind() { for (var i = 0; i < %d; ++i) bare.bindTexture(0x0DE1, (i & 1) ? tex : null); }
p._id;
)JS",
                 kCallsPerIteration, kCallsPerIteration, kCallsPerIteration, kCallsPerIteration);
        se::Value program;
        // The script's last expression, p._id, is its result, so `program` receives the GL name of
        // the program the script linked and is using.
        engine->evalString(script, -1, &program);
        // The location is queried natively because the script needs a number for loc. If "u" is
        // not found the result is -1, and GL ignores uniform calls at -1.
        GLint location = glGetUniformLocation(static_cast<GLuint>(program.asInt32()), "u");
        char setLocation[64];
        snprintf(setLocation, sizeof(setLocation), "setLocation(%d);", location);
        engine->evalString(setLocation);
        // The four functions are looked up once here, so timed iterations never pay for a global
        // property lookup.
        global->readProperty("boundUniform", &boundUniform);
        global->readProperty("bareUniform", &bareUniform);
        global->readProperty("boundBind", &boundBind);
        global->readProperty("bareBind", &bareBind);
    }

    std::unique_ptr<EngineGLView> view;
    se::ScriptEngine* engine;
    se::Value boundUniform, bareUniform, boundBind, bareBind;
};

Fixture& fixture()
{
    // The object is created on the first call and never deleted, so all four benchmarks share one
    // view and one engine, and nothing is torn down at exit.
    static Fixture* f = new Fixture();
    return *f;
}

void run(benchmark::State& state, const se::Value& fn)
{
    benchsupport::runScriptCallLoop(state, fn, kCallsPerIteration);
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

// Each bare/WebGL pair runs identical script loops; the gap between the two measures the binding's
// own cost.
void BM_BareUniform4f(benchmark::State& state) { run(state, fixture().bareUniform); }
void BM_WebGLUniform4f(benchmark::State& state) { run(state, fixture().boundUniform); }
void BM_BareBindTexture(benchmark::State& state) { run(state, fixture().bareBind); }
void BM_WebGLBindTexture(benchmark::State& state) { run(state, fixture().boundBind); }

BENCHMARK(BM_BareUniform4f)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebGLUniform4f)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBindTexture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebGLBindTexture)->Unit(benchmark::kMicrosecond);

} // namespace
