// Shared helpers of the GL tests (see GLTestSupport.h).
#include "GLTestSupport.h"

#include <cstdlib>

namespace {

// The headless driver must find its platform and run with a fixed number of
// threads before the first EGL call of the process.
const bool kEnvironment = [] {
    // Passing 0 as the overwrite flag keeps any value already set in the environment, so a run can
    // choose other settings.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    return true;
}();

// Holds everything the installed entry points share. They are capture-free lambdas, so they reach
// this state only through gRecorder.
struct Recorder {
    // Keyed by entry-point name, with one argument list per call in call order.
    std::map<std::string, std::vector<std::vector<long long>>> calls;
    // Values that getIntegerv answers, filled by setInteger.
    std::map<GLenum, GLint> integers;
    // The size each target's last bufferData gave (whatever buffer was bound).
    std::map<GLenum, GLint> bufferSizes;
};
// Each CountingGL constructor puts a fresh Recorder here, and its destructor frees it and sets
// this back to null.
Recorder* gRecorder = nullptr;

void record(const char* name, std::vector<long long> args) {
    // With no recorder the call is dropped.
    if (gRecorder) gRecorder->calls[name].push_back(std::move(args));
}

}  // namespace

namespace gltest {

// Naming kEnvironment first ties the environment setup to every view made here.
std::unique_ptr<EngineGLView> makeView(float widthPoints, float heightPoints, int depthChoice,
                                       int samples, int pixelChoice) {
    (void)kEnvironment;
    // Turns the three integer choices into the pixel format, depth format, multisampling flag and
    // sample count passed to the view below.
    const engine::GLSurfaceFormat format =
        engine::resolveSurfaceFormat(pixelChoice, depthChoice, samples);
    auto view = EngineGLView::viewWithFrame({0, 0, widthPoints, heightPoints}, format.pixelFormat,
                                            format.depthFormat, false, nullptr,
                                            format.multisampling, format.samples);
    // Making the context current lets callers issue GL calls as soon as they get the view.
    view->makeCurrent();
    return view;
}

CountingGL::CountingGL() {
    gRecorder = new Recorder();
    engine::gl::Functions& f = engine::gl::functions();
    f.activeTexture = [](GLenum t) { record("activeTexture", {t}); };
    f.bindTexture = [](GLenum t, GLuint n) { record("bindTexture", {t, n}); };
    f.bindFramebuffer = [](GLenum t, GLuint n) { record("bindFramebuffer", {t, n}); };
    f.bindBuffer = [](GLenum t, GLuint n) { record("bindBuffer", {t, n}); };
    // Records the count followed by each name: deleteBuffers(2, {7, 9}) is recorded as {2, 7, 9}.
    f.deleteBuffers = [](GLsizei n, const GLuint* b) {
        std::vector<long long> args{n};
        for (GLsizei i = 0; i < n; ++i) args.push_back(b[i]);
        record("deleteBuffers", args);
    };
    f.enableVertexAttribArray = [](GLuint i) { record("enableVertexAttribArray", {i}); };
    f.disableVertexAttribArray = [](GLuint i) { record("disableVertexAttribArray", {i}); };
    f.vertexAttribPointer = [](GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p) {
        // The offset pointer is kept as an integer, so an offset of 4 is recorded as 4.
        record("vertexAttribPointer", {i, s, t, n, st, reinterpret_cast<long long>(p)});
    };
    f.viewport = [](GLint x, GLint y, GLsizei w, GLsizei h) { record("viewport", {x, y, w, h}); };
    f.scissor = [](GLint x, GLint y, GLsizei w, GLsizei h) { record("scissor", {x, y, w, h}); };
    f.pixelStorei = [](GLenum n, GLint v) { record("pixelStorei", {n, v}); };
    // Only the count is recorded here, not the names.
    f.deleteTextures = [](GLsizei n, const GLuint*) { record("deleteTextures", {n}); };
    f.deleteFramebuffers = [](GLsizei n, const GLuint*) { record("deleteFramebuffers", {n}); };
    f.deleteRenderbuffers = [](GLsizei n, const GLuint*) { record("deleteRenderbuffers", {n}); };
    f.deleteProgram = [](GLuint p) { record("deleteProgram", {p}); };
    // Always answers GL_FALSE.
    f.getBooleanv = [](GLenum n, GLboolean* d) {
        record("getBooleanv", {n});
        *d = GL_FALSE;
    };
    // Names never given to setInteger answer 0.
    f.getIntegerv = [](GLenum n, GLint* d) {
        record("getIntegerv", {n});
        auto it = gRecorder->integers.find(n);
        *d = it == gRecorder->integers.end() ? 0 : it->second;
    };
    f.getString = [](GLenum n) -> const GLubyte* {
        record("getString", {n});
        return nullptr;
    };
    f.isEnabled = [](GLenum c) -> GLboolean {
        record("isEnabled", {c});
        return GL_FALSE;
    };
    f.enable = [](GLenum c) { record("enable", {c}); };
    f.disable = [](GLenum c) { record("disable", {c}); };
    // The colour is not recorded, so only the number of calls can be checked.
    f.clearColor = [](GLfloat, GLfloat, GLfloat, GLfloat) { record("clearColor", {}); };
    f.clear = [](GLbitfield m) { record("clear", {m}); };
    f.colorMask = [](GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
        record("colorMask", {r, g, b, a});
    };
    f.useProgram = [](GLuint p) { record("useProgram", {p}); };
    f.uniform1i = [](GLint l, GLint v) { record("uniform1i", {l, v}); };
    f.drawElements = [](GLenum m, GLsizei c, GLenum t, const void*) {
        record("drawElements", {m, c, t});
    };
    f.genBuffers = [](GLsizei n, GLuint* b) {
        // The counter is static, so names keep rising across calls and across CountingGL objects.
        // A first genBuffers(2) gives 1000 and 1001, and the next call starts at 1002.
        static GLuint next = 1000;
        for (GLsizei i = 0; i < n; ++i) b[i] = next++;
        record("genBuffers", {n});
    };
    f.bufferData = [](GLenum t, GLsizeiptr size, const void*, GLenum usage) {
        record("bufferData", {t, static_cast<long long>(size), usage});
        // Sizes are stored per target. After bufferData(GL_ARRAY_BUFFER, 64), GL_BUFFER_SIZE on
        // that target answers 64.
        gRecorder->bufferSizes[t] = static_cast<GLint>(size);
    };
    // Not recorded, so its count stays 0. Any pname other than GL_BUFFER_SIZE, or a target without
    // bufferData, answers 0.
    f.getBufferParameteriv = [](GLenum t, GLenum pname, GLint* value) {
        auto it = gRecorder->bufferSizes.find(t);
        *value = pname == GL_BUFFER_SIZE && it != gRecorder->bufferSizes.end() ? it->second : 0;
    };
    f.bufferSubData = [](GLenum t, GLintptr offset, GLsizeiptr size, const void*) {
        record("bufferSubData", {t, static_cast<long long>(offset), static_cast<long long>(size)});
    };
    f.bindVertexArray = [](GLuint a) { record("bindVertexArray", {a}); };
    f.deleteVertexArrays = [](GLsizei n, const GLuint*) { record("deleteVertexArrays", {n}); };
}

CountingGL::~CountingGL() {
    // The table is restored before the recorder is deleted, so none of the installed lambdas is
    // left to reach a freed recorder.
    engine::gl::resetFunctions();
    delete gRecorder;
    gRecorder = nullptr;
}

int CountingGL::count(const std::string& name) const {
    auto it = gRecorder->calls.find(name);
    // Looks the name up without inserting it, so a name never called counts 0.
    return it == gRecorder->calls.end() ? 0 : static_cast<int>(it->second.size());
}

const std::vector<std::vector<long long>>& CountingGL::calls(const std::string& name) const {
    // operator[] inserts an empty list for an unknown name, so the reference is always valid. It
    // stays valid until clear() or destruction.
    return gRecorder->calls[name];
}

// Empties only the recorded calls. setInteger answers and buffer sizes are kept.
void CountingGL::clear() { gRecorder->calls.clear(); }

// A later call for the same name replaces the earlier answer.
void CountingGL::setInteger(GLenum name, GLint value) { gRecorder->integers[name] = value; }

}  // namespace gltest
