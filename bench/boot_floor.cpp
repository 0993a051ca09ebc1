// The floor of the boot benchmark: a bare program that does the work any
// host must do before a game's first "gameTick", and nothing else.
//
// It makes a surfaceless EGL context with a framebuffer object of the
// screen's size in the host's formats (1125 x 2436, RGB565 colour, 24/8
// depth-stencil), starts JavaScriptCore, runs the bundle's two boot scripts
// and calls "gameTick" once. The runtime's services are stood in for by an
// absorbing script object (stand-in.js below), so a script runs to its first
// tick whatever services it touches.
//
// Built with BOOT_FLOOR_DRAWS (boot_floor_drawing), the scripts also draw for
// real: "__gl" calls GL directly and jsb.CanvasRenderingContext2D lays out
// and draws text and lines with Pango and Cairo into an RGBA bitmap handed
// to the script's callback, as the runtime's do (boot_floor_drawing.cpp).
// The example then compiles and links its programs, uploads its textures,
// lays out its text and draws its first frame with each program, which is
// the floor under the example's own boot; its skeletons are stood in for by
// one textured quad each, drawn the way the example draws them.
//
// usage: boot_floor BUNDLE_DIR
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "boot_floor_script.h"

#ifdef BOOT_FLOOR_DRAWS
#include "boot_floor_drawing.h"
#endif

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

JSValueRef consoleLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    if (argc > 0) {
        std::printf("JS: %s\n", floorscript::toString(ctx, argv[0]).c_str());
        std::fflush(stdout);
    }
    return JSValueMakeUndefined(ctx);
}

bool evaluate(JSGlobalContextRef ctx, const std::string& source, const std::string& name)
{
    JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
    JSStringRef url = JSStringCreateWithUTF8CString(name.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, script, nullptr, url, 1, &exception);
    JSStringRelease(script);
    JSStringRelease(url);
    if (exception)
        std::fprintf(stderr, "boot_floor: %s threw: %s\n", name.c_str(), floorscript::toString(ctx, exception).c_str());
    return !exception;
}

// Stand-ins for every service the runtime gives scripts: any property read,
// call or construction gives the same absorbing object, which reads as 0
// or "" where a primitive is needed, so the boot scripts run to their first
// tick whatever services they touch. The few answers a script branches on
// (paths, an error code, success flags) are plain values. Names defined
// before (the drawing floor's) are kept.
const char* kServiceStandIn = R"(
(function (g) {
    var stub;
    var handler = {
        get: function (t, k) {
            if (k === Symbol.toPrimitive) return function (hint) { return hint === 'number' ? 0 : ''; };
            if (k === 'then' || k === 'toJSON') return undefined;
            if (k === 'getError') return function () { return 0; };
            if (k === 'getWritablePath') return function () { return '/tmp/'; };
            if (k === 'getStringFromFile') return function () { return ''; };
            if (k === 'fullPathForFilename') return function (name) { return String(name); };
            if (k === 'writeStringToFile' || k === 'isFileExist') return function () { return true; };
            return stub;
        },
        apply: function () { return stub; },
        construct: function () { return stub; },
    };
    stub = new Proxy(function () {}, handler);
    g.__floorStub = stub;
    ['jsb', '__gl', 'sys', 'spine', 'dragonBones', 'middleware', 'XMLHttpRequest', 'WebSocket', 'SocketIO',
     'JavaScriptObjCBridge', 'require', '__restartVM', 'close', '__getPlatform', '__getOS',
     '__getCurrentLanguage'].forEach(function (name) { if (!(name in g)) g[name] = stub; });
    if (!g.performance) g.performance = { now: function () { return Date.now(); } };
})(this);
)";

bool makeGlSurface()
{
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        return false;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count == 0)
        return false;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return false;
    GLuint framebuffer = 0, buffers[2] = {0, 0};
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(2, buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, floorscript::kScreenWidth, floorscript::kScreenHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, floorscript::kScreenWidth,
                          floorscript::kScreenHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glViewport(0, 0, floorscript::kScreenWidth, floorscript::kScreenHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: boot_floor BUNDLE_DIR\n");
        return 2;
    }
    const std::string bundle = argv[1];
    if (!makeGlSurface()) {
        std::fprintf(stderr, "boot_floor: no GL context\n");
        return 1;
    }
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
    floorscript::addFunction(ctx, console, "log", consoleLog);
    floorscript::setProperty(ctx, global, "console", console);

    bool ok = true;
#ifdef BOOT_FLOOR_DRAWS
    ok = installDrawing(ctx, global);
#endif
    // The stand-ins are in place before the boot scripts run, as the
    // runtime's modules are; a script that throws fails the run.
    ok = ok && evaluate(ctx, kServiceStandIn, "stand-in.js");
#ifdef BOOT_FLOOR_DRAWS
    ok = ok && evaluate(ctx, kSkeletonStandIn, "skeleton-stand-in.js");
#endif
    ok = ok && evaluate(ctx, readFile(bundle + "/jsb-adapter/jsb-builtin.js"), "jsb-adapter/jsb-builtin.js") &&
         evaluate(ctx, readFile(bundle + "/main.js"), "main.js") && evaluate(ctx, "gameTick(0);", "tick.js");
    JSGlobalContextRelease(ctx);
    return ok ? 0 : 1;
}
