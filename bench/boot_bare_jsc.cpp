// The baseline of the boot benchmark: a bare JavaScriptCore program that
// evaluates the example's two boot scripts and calls "gameTick" once. The
// runtime's services that main.js uses are stood in for by a small script
// object (no files are touched), and console.log prints like the runtime.
//
// With --gl it first does what any GL game must before its first frame: a
// surfaceless EGL context with a framebuffer object of the screen's size
// (1125 x 2436, RGB565 colour, 24/8 depth-stencil), the floor under the
// host's own boot.
//
// usage: boot_bare_jsc [--gl] BUNDLE_DIR
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <JavaScriptCore/JavaScript.h>

#include <cstring>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

JSValueRef consoleLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef*)
{
    if (argc > 0) {
        JSStringRef text = JSValueToStringCopy(ctx, argv[0], nullptr);
        size_t max = JSStringGetMaximumUTF8CStringSize(text);
        std::string buf(max, '\0');
        size_t n = JSStringGetUTF8CString(text, &buf[0], max);
        buf.resize(n > 0 ? n - 1 : 0);
        JSStringRelease(text);
        std::printf("JS: %s\n", buf.c_str());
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
    if (exception) {
        JSStringRef text = JSValueToStringCopy(ctx, exception, nullptr);
        std::string message(text ? JSStringGetMaximumUTF8CStringSize(text) : 1, '\0');
        if (text) {
            message.resize(JSStringGetUTF8CString(text, &message[0], message.size()) - 1);
            JSStringRelease(text);
        }
        std::fprintf(stderr, "boot_bare_jsc: %s threw: %s\n", name.c_str(), message.c_str());
    }
    return !exception;
}

// Stand-ins for every service the runtime gives scripts: any property read,
// call or construction gives the same absorbing object, which reads as 0
// or "" where a primitive is needed, so the boot scripts run to their first
// tick whatever services they touch. The few answers a script branches on
// (paths, an error code, success flags) are plain values.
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
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 1125, 2436);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, 1125, 2436);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool withGl = argc > 1 && std::strcmp(argv[1], "--gl") == 0;
    if (withGl)
        ++first;
    if (argc <= first) {
        std::fprintf(stderr, "usage: boot_bare_jsc [--gl] BUNDLE_DIR\n");
        return 2;
    }
    std::string bundle = argv[first];
    if (withGl && !makeGlSurface()) {
        std::fprintf(stderr, "boot_bare_jsc: no GL context\n");
        return 1;
    }
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
    JSStringRef logName = JSStringCreateWithUTF8CString("log");
    JSObjectSetProperty(ctx, console, logName, JSObjectMakeFunctionWithCallback(ctx, logName, consoleLog),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(logName);
    JSStringRef consoleName = JSStringCreateWithUTF8CString("console");
    JSObjectSetProperty(ctx, global, consoleName, console, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(consoleName);

    // The stand-ins are in place before the boot scripts run, as the
    // runtime's modules are; a script that throws fails the run.
    bool ok = evaluate(ctx, kServiceStandIn, "stand-in.js") &&
              evaluate(ctx, readFile(bundle + "/jsb-adapter/jsb-builtin.js"), "jsb-adapter/jsb-builtin.js") &&
              evaluate(ctx, readFile(bundle + "/main.js"), "main.js") && evaluate(ctx, "gameTick(0);", "tick.js");
    JSGlobalContextRelease(ctx);
    return ok ? 0 : 1;
}
