// Real drawing for the boot benchmark's floor (see boot_floor_drawing.h).
// Only what a game's boot calls is here, each as a bare JavaScriptCore
// callback with no checks beyond what keeps it from crashing: GL objects are
// plain numbers, and a canvas is a number naming a Cairo surface.
#include "boot_floor_drawing.h"

#include <GLES2/gl2.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_floor_script.h"

namespace {

// The arguments of one call.
struct Args {
    JSContextRef ctx;
    size_t argc;
    const JSValueRef* argv;
    // A missing argument reads as 0, so a call with fewer arguments than GL expects passes zeros
    // instead of reading past argv; conversion exceptions are discarded.
    double num(size_t i) const { return i < argc ? JSValueToNumber(ctx, argv[i], nullptr) : 0.0; }
    // Each typed reader truncates the number toward zero: a script's 3.9 reaches GL as 3.
    GLuint u(size_t i) const { return static_cast<GLuint>(num(i)); }
    GLint i(size_t i) const { return static_cast<GLint>(num(i)); }
    GLfloat f(size_t i) const { return static_cast<GLfloat>(num(i)); }
    // A missing argument gives the empty string.
    std::string text(size_t i) const { return i < argc ? floorscript::toString(ctx, argv[i]) : std::string(); }
    // The bytes of a typed array argument, or null.
    const void* bytes(size_t i, size_t* length = nullptr) const
    {
        // A missing or non-object argument gives null, which the GL calls below take as "no data".
        if (i >= argc || !JSValueIsObject(ctx, argv[i]))
            return nullptr;
        JSObjectRef array = JSValueToObject(ctx, argv[i], nullptr);
        // Plain arrays and other objects that are not typed arrays also give null.
        if (JSValueGetTypedArrayType(ctx, array, nullptr) == kJSTypedArrayTypeNone)
            return nullptr;
        // The length is in bytes, not elements: a Uint16Array of 6 indices gives 12.
        if (length)
            *length = JSObjectGetTypedArrayByteLength(ctx, array, nullptr);
        // The view's byte offset is added to the pointer JavaScriptCore returns, so a view over
        // part of a buffer yields its own first byte: a Float32Array starting at element 2 of its
        // buffer adds 8.
        return static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr)) +
               JSObjectGetTypedArrayByteOffset(ctx, array, nullptr);
    }
};

using Body = JSValueRef (*)(const Args&);

// Adapts each body to JavaScriptCore's callback signature, one instantiation per table entry; the
// function and this objects are ignored and no exception is ever reported back to the script.
template <Body body>
JSValueRef call(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*)
{
    return body(Args{ctx, argc, argv});
}

JSValueRef undefined(const Args& a)
{
    return JSValueMakeUndefined(a.ctx);
}

JSValueRef number(const Args& a, double value)
{
    return JSValueMakeNumber(a.ctx, value);
}

// The JS value keeps its own reference to the text, so the temporary JSStringRef is released
// before returning.
JSValueRef string(const Args& a, const std::string& text)
{
    JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
    JSValueRef value = JSValueMakeString(a.ctx, s);
    JSStringRelease(s);
    return value;
}

// Shaders and programs are asked the same things through their own calls.
template <void (*getParameter)(GLuint, GLenum, GLint*)>
JSValueRef webglObjectParameter(const Args& a)
{
    // The script asks for compile or link status, so the integer answer becomes a boolean: any
    // nonzero value is true.
    GLint value = 0;
    getParameter(a.u(0), a.u(1), &value);
    return JSValueMakeBoolean(a.ctx, value != 0);
}

template <void (*getParameter)(GLuint, GLenum, GLint*), void (*getLog)(GLuint, GLsizei, GLsizei*, GLchar*)>
JSValueRef webglObjectInfoLog(const Args& a)
{
    // GL's log length counts the terminating NUL; the buffer has at least one byte so &log[0] is
    // valid when the log is empty, and passing log.c_str() cuts the result at the first NUL.
    GLint length = 0;
    getParameter(a.u(0), GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
    getLog(a.u(0), length, nullptr, &log[0]);
    return string(a, log.c_str());
}

template <void (*generate)(GLsizei, GLuint*)>
JSValueRef webglCreateObject(const Args& a)
{
    // One name is generated per call and handed to the script as a plain number, the only form GL
    // objects take here.
    GLuint name = 0;
    generate(1, &name);
    return number(a, name);
}

// Pairs a property name with the callback installDrawing attaches under it.
struct GlFunction {
    const char* name;
    JSObjectCallAsFunctionCallback call;
};

// The calls that only pass their arguments on, and those that answer a number.
#define FLOOR_GL_CALL(name, call)                                                                                  \
    JSValueRef webgl##name(const Args& a)                                                                        \
    {                                                                                                            \
        call;                                                                                                    \
        return undefined(a);                                                                                     \
    }
// The value expression is evaluated inside the generated function, with the call's arguments in
// scope as a.
#define FLOOR_GL_NUMBER(name, value)                                                                               \
    JSValueRef webgl##name(const Args& a)                                                                        \
    {                                                                                                            \
        return number(a, value);                                                                                 \
    }

// Each generated body reads its arguments by position; for texImage2D and texSubImage2D the ninth
// argument goes through bytes, so a pixel argument that is not a typed array reaches GL as null.
FLOOR_GL_CALL(CompileShader, glCompileShader(a.u(0)))
FLOOR_GL_CALL(AttachShader, glAttachShader(a.u(0), a.u(1)))
FLOOR_GL_CALL(LinkProgram, glLinkProgram(a.u(0)))
FLOOR_GL_CALL(UseProgram, glUseProgram(a.u(0)))
FLOOR_GL_CALL(Uniform1f, glUniform1f(a.i(0), a.f(1)))
FLOOR_GL_CALL(Uniform1i, glUniform1i(a.i(0), a.i(1)))
FLOOR_GL_CALL(Uniform2f, glUniform2f(a.i(0), a.f(1), a.f(2)))
FLOOR_GL_CALL(BindBuffer, glBindBuffer(a.u(0), a.u(1)))
FLOOR_GL_CALL(BindTexture, glBindTexture(a.u(0), a.u(1)))
FLOOR_GL_CALL(ActiveTexture, glActiveTexture(a.u(0)))
FLOOR_GL_CALL(TexParameteri, glTexParameteri(a.u(0), a.u(1), a.i(2)))
FLOOR_GL_CALL(TexImage2D, glTexImage2D(a.u(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.u(6), a.u(7), a.bytes(8)))
FLOOR_GL_CALL(TexSubImage2D, glTexSubImage2D(a.u(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.u(6), a.u(7), a.bytes(8)))
FLOOR_GL_CALL(EnableVertexAttribArray, glEnableVertexAttribArray(a.u(0)))
FLOOR_GL_CALL(DisableVertexAttribArray, glDisableVertexAttribArray(a.u(0)))
FLOOR_GL_CALL(Enable, glEnable(a.u(0)))
FLOOR_GL_CALL(Disable, glDisable(a.u(0)))
FLOOR_GL_CALL(BlendFunc, glBlendFunc(a.u(0), a.u(1)))
FLOOR_GL_CALL(Viewport, glViewport(a.i(0), a.i(1), a.i(2), a.i(3)))
FLOOR_GL_CALL(ClearColor, glClearColor(a.f(0), a.f(1), a.f(2), a.f(3)))
FLOOR_GL_CALL(Clear, glClear(a.u(0)))
FLOOR_GL_CALL(DrawArrays, glDrawArrays(a.u(0), a.i(1), a.i(2)))
FLOOR_GL_CALL(DrawElements, glDrawElements(a.u(0), a.i(1), a.u(2), reinterpret_cast<const void*>(static_cast<uintptr_t>(a.num(3)))))
FLOOR_GL_NUMBER(GetError, glGetError())
FLOOR_GL_NUMBER(CreateShader, glCreateShader(a.u(0)))
FLOOR_GL_NUMBER(CreateProgram, glCreateProgram())
FLOOR_GL_NUMBER(GetAttribLocation, glGetAttribLocation(a.u(0), a.text(1).c_str()))
FLOOR_GL_NUMBER(GetUniformLocation, glGetUniformLocation(a.u(0), a.text(1).c_str()))

JSValueRef webglGetParameter(const Args& a)
{
    // Only the viewport is answered; any other parameter reads as 0.
    if (a.u(0) != GL_VIEWPORT)
        return number(a, 0);
    GLint v[4] = {0, 0, 0, 0};
    // Returned as a four-element array (x, y, width, height); after makeGlSurface this is the
    // origin and the screen's size.
    glGetIntegerv(GL_VIEWPORT, v);
    JSValueRef items[4];
    for (int k = 0; k < 4; ++k)
        items[k] = JSValueMakeNumber(a.ctx, v[k]);
    return JSObjectMakeArray(a.ctx, 4, items, nullptr);
}

JSValueRef webglShaderSource(const Args& a)
{
    // The source is held in a local so its pointer stays valid through glShaderSource; the null
    // length array means the text is taken as NUL-terminated.
    const std::string source = a.text(1);
    const char* text = source.c_str();
    glShaderSource(a.u(0), 1, &text, nullptr);
    return undefined(a);
}

JSValueRef webglBufferData(const Args& a)
{
    // When the data is not a typed array, length stays 0 and data is null, so the buffer gets a
    // zero-size store.
    size_t length = 0;
    const void* data = a.bytes(1, &length);
    glBufferData(a.u(0), static_cast<GLsizeiptr>(length), data, a.u(2));
    return undefined(a);
}

JSValueRef webglVertexAttribPointer(const Args& a)
{
    // The normalise flag follows JavaScript truthiness, and the last argument is a byte offset
    // into the bound array buffer, passed in pointer form as GL ES 2 expects.
    glVertexAttribPointer(a.u(0), a.i(1), a.u(2), JSValueToBoolean(a.ctx, a.argv[3]) ? GL_TRUE : GL_FALSE, a.i(4),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(a.num(5))));
    return undefined(a);
}

// The batched commands: only bindBuffer (opcode 3, target, buffer).
JSValueRef webglFlushCommands(const Args& a)
{
    // The words are read as floats; a non-typed-array argument gives null words and length 0, so
    // nothing runs.
    size_t length = 0;
    const auto* words = static_cast<const float*>(a.bytes(1, &length));
    // The first argument is the number of words in use, capped by the array's own length: a count
    // of 7 over a 6-float array gives 6.
    const size_t count = std::min(static_cast<size_t>(a.num(0)), length / sizeof(float));
    // Triples run only while each starts with 3; the first other opcode, or a final incomplete
    // triple, ends the loop. For example, a count of 7 executes two binds and ignores the seventh
    // word.
    for (size_t k = 0; words && k + 3 <= count && words[k] == 3.0f; k += 3)
        glBindBuffer(static_cast<GLenum>(words[k + 1]), static_cast<GLuint>(words[k + 2]));
    return undefined(a);
}

// The names the boot scripts call on __gl; installDrawing adds each one as a function property.
const GlFunction kGl[] = {
    {"getParameter", call<webglGetParameter>},
    {"getError", call<webglGetError>},
    {"createShader", call<webglCreateShader>},
    {"shaderSource", call<webglShaderSource>},
    {"compileShader", call<webglCompileShader>},
    {"getShaderParameter", call<webglObjectParameter<glGetShaderiv>>},
    {"getShaderInfoLog", call<webglObjectInfoLog<glGetShaderiv, glGetShaderInfoLog>>},
    {"createProgram", call<webglCreateProgram>},
    {"attachShader", call<webglAttachShader>},
    {"linkProgram", call<webglLinkProgram>},
    {"getProgramParameter", call<webglObjectParameter<glGetProgramiv>>},
    {"getProgramInfoLog", call<webglObjectInfoLog<glGetProgramiv, glGetProgramInfoLog>>},
    {"useProgram", call<webglUseProgram>},
    {"getAttribLocation", call<webglGetAttribLocation>},
    {"getUniformLocation", call<webglGetUniformLocation>},
    {"uniform1f", call<webglUniform1f>},
    {"uniform1i", call<webglUniform1i>},
    {"uniform2f", call<webglUniform2f>},
    {"createBuffer", call<webglCreateObject<glGenBuffers>>},
    {"bindBuffer", call<webglBindBuffer>},
    {"bufferData", call<webglBufferData>},
    {"createTexture", call<webglCreateObject<glGenTextures>>},
    {"bindTexture", call<webglBindTexture>},
    {"activeTexture", call<webglActiveTexture>},
    {"texParameteri", call<webglTexParameteri>},
    {"texImage2D", call<webglTexImage2D>},
    {"texSubImage2D", call<webglTexSubImage2D>},
    {"enableVertexAttribArray", call<webglEnableVertexAttribArray>},
    {"disableVertexAttribArray", call<webglDisableVertexAttribArray>},
    {"vertexAttribPointer", call<webglVertexAttribPointer>},
    {"enable", call<webglEnable>},
    {"disable", call<webglDisable>},
    {"blendFunc", call<webglBlendFunc>},
    {"viewport", call<webglViewport>},
    {"clearColor", call<webglClearColor>},
    {"clear", call<webglClear>},
    {"drawArrays", call<webglDrawArrays>},
    {"drawElements", call<webglDrawElements>},
    {"_flushCommands", call<webglFlushCommands>},
};

// --- canvas --------------------------------------------------------------------

// A canvas as the runtime's: an RGBA bitmap that Cairo draws into (as
// ARGB32 with red and blue exchanged in every colour it is given), Pango
// for text, and after each drawing call the whole bitmap handed to the
// script's callback as a new byte array.
struct Canvas {
    // Never below 1, because canvasCreate clamps both sides.
    int width = 1;
    int height = 1;
    // Cairo draws straight into this vector through the surface, which holds its data pointer, so
    // the vector must not be resized while the surface lives.
    std::vector<unsigned char> rgba;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    PangoLayout* layout = nullptr;
    // Components run 0 to 1 in red, green, blue, alpha order; the drawing calls hand them to Cairo
    // with red and blue exchanged.
    double fill[4] = {0, 0, 0, 1};
    double stroke[4] = {0, 0, 0, 1};
    // Kept as the script set them; fillText acts on "center", "right", "end", "middle" and "top",
    // and treats anything else as start or alphabetic.
    std::string align = "start";
    std::string baseline = "alphabetic";
    // Kept alive across garbage collection by the JSValueProtect in canvasCallback.
    JSObjectRef callback = nullptr;
};

// A canvas's id is its index here; entries are only ever appended, so ids stay stable.
std::vector<Canvas*> canvases;

Canvas* canvasOf(const Args& a)
{
    // An id past the end gives null, and every caller then does nothing.
    const size_t id = static_cast<size_t>(a.num(0));
    return id < canvases.size() ? canvases[id] : nullptr;
}

void parseColour(const std::string& text, double out[4])
{
    // Only the "#rrggbb" form is read; names, rgba() and short hex leave the colour unchanged. For
    // example, "#ff8000" gives 1, 0.502, 0, 1.
    if (text.size() == 7 && text[0] == '#') {
        const long v = std::strtol(text.c_str() + 1, nullptr, 16);
        out[0] = ((v >> 16) & 0xff) / 255.0;
        out[1] = ((v >> 8) & 0xff) / 255.0;
        out[2] = (v & 0xff) / 255.0;
        out[3] = 1.0;
    }
}

// "[bold ]<size>px <family>"
void setFont(Canvas& canvas, const std::string& text)
{
    // rfind from position 0 tests for a prefix only.
    const bool bold = text.rfind("bold ", 0) == 0;
    const char* rest = text.c_str() + (bold ? 5 : 0);
    char* end = nullptr;
    // For "bold 24px Arial" this gives bold, size 24 and family "Arial"; for "24pt Arial" the "px
    // " check fails and the family falls back to sans-serif. Text with no number gives size 0.
    const double size = std::strtod(rest, &end);
    std::string family = end && std::strncmp(end, "px ", 3) == 0 ? std::string(end + 3) : std::string("sans-serif");
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The size is absolute, in device units scaled to Pango units.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(canvas.layout, font);
    // The layout keeps its own copy of the description, so this one is freed here.
    pango_font_description_free(font);
}

void notify(const Args& a, Canvas& canvas)
{
    // Without a callback nothing is copied.
    if (!canvas.callback)
        return;
    // The flush puts Cairo's pending drawing into rgba before the copy.
    cairo_surface_flush(canvas.surface);
    // Every notify copies the whole bitmap into a new array of width × height × 4 bytes: a 256 ×
    // 64 canvas costs 65536 bytes per drawing call.
    JSObjectRef bytes = JSObjectMakeTypedArray(a.ctx, kJSTypedArrayTypeUint8Array, canvas.rgba.size(), nullptr);
    std::memcpy(JSObjectGetTypedArrayBytesPtr(a.ctx, bytes, nullptr), canvas.rgba.data(), canvas.rgba.size());
    JSValueRef argument = bytes;
    // The callback runs with a null this, and any exception it throws is ignored.
    JSObjectCallAsFunction(a.ctx, canvas.callback, nullptr, 1, &argument, nullptr);
}

JSValueRef canvasCreate(const Args& a)
{
    auto* canvas = new Canvas();
    // Clamped so zero or negative sizes still give a valid surface.
    canvas->width = std::max(1, a.i(0));
    canvas->height = std::max(1, a.i(1));
    canvas->rgba.assign(static_cast<size_t>(canvas->width) * canvas->height * 4, 0);
    // ARGB32 pixels are native-endian words, so on a little-endian machine their bytes lie blue,
    // green, red, alpha; drawing with red and blue exchanged leaves the bytes in RGBA order.
    canvas->surface = cairo_image_surface_create_for_data(canvas->rgba.data(), CAIRO_FORMAT_ARGB32, canvas->width,
                                                          canvas->height, canvas->width * 4);
    canvas->cr = cairo_create(canvas->surface);
    canvas->layout = pango_cairo_create_layout(canvas->cr);
    // A default font, so text can be measured and drawn before the script sets one.
    setFont(*canvas, "30px Arial");
    canvases.push_back(canvas);
    // The returned id is the canvas's index in canvases.
    return number(a, static_cast<double>(canvases.size() - 1));
}

JSValueRef canvasCallback(const Args& a)
{
    Canvas* canvas = canvasOf(a);
    // A non-object argument is ignored; a new object replaces the earlier callback.
    if (canvas && a.argc > 1 && JSValueIsObject(a.ctx, a.argv[1])) {
        canvas->callback = JSValueToObject(a.ctx, a.argv[1], nullptr);
        JSValueProtect(a.ctx, canvas->callback);
    }
    return undefined(a);
}

JSValueRef canvasSet(const Args& a)
{
    Canvas* canvas = canvasOf(a);
    // Both values are read before the null check.
    const std::string name = a.text(1), value = a.text(2);
    if (!canvas)
        return undefined(a);
    // Unknown names are ignored; lineWidth is read as a number and goes straight to Cairo, while
    // the other names are stored until drawing.
    if (name == "font")
        setFont(*canvas, value);
    else if (name == "fillStyle")
        parseColour(value, canvas->fill);
    else if (name == "strokeStyle")
        parseColour(value, canvas->stroke);
    else if (name == "lineWidth")
        cairo_set_line_width(canvas->cr, a.num(2));
    else if (name == "textAlign")
        canvas->align = value;
    else if (name == "textBaseline")
        canvas->baseline = value;
    return undefined(a);
}

JSValueRef canvasMeasure(const Args& a)
{
    Canvas* canvas = canvasOf(a);
    if (!canvas)
        return number(a, 0);
    const std::string text = a.text(1);
    pango_layout_set_text(canvas->layout, text.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_extents(canvas->layout, nullptr, &logical);
    // Pango units become pixels: a logical width of 30720 with PANGO_SCALE 1024 gives 30.
    return number(a, static_cast<double>(logical.width) / PANGO_SCALE);
}

JSValueRef canvasFillText(const Args& a)
{
    Canvas* canvas = canvasOf(a);
    if (!canvas)
        return undefined(a);
    const std::string text = a.text(1);
    pango_layout_set_text(canvas->layout, text.c_str(), -1);
    PangoRectangle logical;
    pango_layout_get_extents(canvas->layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    const double baseline = static_cast<double>(pango_layout_get_baseline(canvas->layout)) / PANGO_SCALE;
    double x = a.num(2), y = a.num(3);
    // With align "center", a width of 100 and x of 200, x becomes 150; "right" and "end" would
    // give 100.
    x -= canvas->align == "center" ? width / 2 : (canvas->align == "right" || canvas->align == "end") ? width : 0;
    // The default "alphabetic", and any unknown value such as "bottom", subtract the layout's
    // baseline so that y marks the baseline; "top" leaves y unchanged.
    y -= canvas->baseline == "middle" ? height / 2 : canvas->baseline == "top" ? 0 : baseline;
    cairo_set_source_rgba(canvas->cr, canvas->fill[2], canvas->fill[1], canvas->fill[0], canvas->fill[3]);
    // The point set here becomes the layout's top-left corner when it is shown.
    cairo_move_to(canvas->cr, x, y);
    pango_cairo_show_layout(canvas->cr, canvas->layout);
    notify(a, *canvas);
    return undefined(a);
}

JSValueRef canvasSave(const Args& a)
{
    if (Canvas* c = canvasOf(a))
        cairo_save(c->cr);
    return undefined(a);
}

JSValueRef canvasRestore(const Args& a)
{
    if (Canvas* c = canvasOf(a))
        cairo_restore(c->cr);
    return undefined(a);
}

JSValueRef canvasMoveTo(const Args& a)
{
    // moveTo and lineTo only build the path; nothing is drawn or sent to the script until stroke.
    if (Canvas* c = canvasOf(a))
        cairo_move_to(c->cr, a.num(1), a.num(2));
    return undefined(a);
}

JSValueRef canvasLineTo(const Args& a)
{
    if (Canvas* c = canvasOf(a))
        cairo_line_to(c->cr, a.num(1), a.num(2));
    return undefined(a);
}

JSValueRef canvasStroke(const Args& a)
{
    Canvas* canvas = canvasOf(a);
    if (!canvas)
        return undefined(a);
    cairo_set_source_rgba(canvas->cr, canvas->stroke[2], canvas->stroke[1], canvas->stroke[0], canvas->stroke[3]);
    // cairo_stroke clears the path, so the next line starts a new one.
    cairo_stroke(canvas->cr);
    notify(a, *canvas);
    return undefined(a);
}

// Installed on the global __floor object, where kCanvasClass reads them.
const GlFunction kCanvas[] = {
    {"canvasCreate", call<canvasCreate>},
    {"canvasCallback", call<canvasCallback>},
    {"canvasSet", call<canvasSet>},
    {"canvasMeasure", call<canvasMeasure>},
    {"canvasFillText", call<canvasFillText>},
    {"canvasSave", call<canvasSave>},
    {"canvasRestore", call<canvasRestore>},
    {"canvasMoveTo", call<canvasMoveTo>},
    {"canvasLineTo", call<canvasLineTo>},
    {"canvasStroke", call<canvasStroke>},
};

// The script side of the canvas class.
const char* kCanvasClass = R"(
(function (g) {
    var native = g.__floor;
    function Canvas(width, height) { this._id = native.canvasCreate(width, height); }
    Canvas.prototype._setCanvasBufferUpdatedCallback = function (f) { native.canvasCallback(this._id, f); };
    Canvas.prototype.measureText = function (text) { return { width: native.canvasMeasure(this._id, String(text)) }; };
    Canvas.prototype.fillText = function (text, x, y) { native.canvasFillText(this._id, String(text), x, y); };
    Canvas.prototype.save = function () { native.canvasSave(this._id); };
    Canvas.prototype.restore = function () { native.canvasRestore(this._id); };
    Canvas.prototype.moveTo = function (x, y) { native.canvasMoveTo(this._id, x, y); };
    Canvas.prototype.lineTo = function (x, y) { native.canvasLineTo(this._id, x, y); };
    Canvas.prototype.stroke = function () { native.canvasStroke(this._id); };
    ['font', 'fillStyle', 'strokeStyle', 'lineWidth', 'textAlign', 'textBaseline'].forEach(function (name) {
        Object.defineProperty(Canvas.prototype, name, { set: function (v) { native.canvasSet(this._id, name, v); } });
    });
    g.__floorCanvas = Canvas;
})(this);
)";

} // namespace

const char* const kSkeletonStandIn = R"(
(function (g) {
    var stub = g.__floorStub, gl = g.__gl;
    // An object whose own names answer, and any other name the stand-in.
    function standIn(target) {
        return new Proxy(target, { get: function (t, k) { return k in t ? t[k] : stub; } });
    }
    g.jsb = standIn({ CanvasRenderingContext2D: g.__floorCanvas });

    // The shared buffers: one quad of 20-byte vertices (x, y, u, v, RGBA).
    var buffers = null;
    function shared() {
        if (buffers) return buffers;
        var bytes = new ArrayBuffer(80), f = new Float32Array(bytes), c = new Uint32Array(bytes);
        [[-40, 0, 0, 1], [40, 0, 1, 1], [-40, 80, 0, 0], [40, 80, 1, 0]].forEach(function (p, i) {
            f[i * 5] = p[0]; f[i * 5 + 1] = p[1]; f[i * 5 + 2] = p[2]; f[i * 5 + 3] = p[3]; c[i * 5 + 4] = 0xffffffff;
        });
        buffers = { vb: gl.createBuffer(), ib: gl.createBuffer() };
        gl.bindBuffer(0x8892, buffers.vb);
        gl.bufferData(0x8892, new Uint8Array(bytes), 0x88E4);
        gl.bindBuffer(0x8893, buffers.ib);
        gl.bufferData(0x8893, new Uint16Array([0, 1, 2, 2, 1, 3]), 0x88E4);
        return buffers;
    }
    // A skeleton: one entry (its page, premultiplied blending, 6 indices).
    function skeleton() {
        var s = { page: null };
        s.getMaterialData = function () {
            return new Uint32Array([1, 0, s.page ? s.page.index : 0, 1, 0x0303, 6]);
        };
        return standIn(s);
    }
    function Texture2D() {
        var t = { index: 0 };
        t.setRealTextureIndex = function (i) { t.index = i; };
        return standIn(t);
    }
    var manager = standIn({ getGLVBID: function () { return shared().vb; },
                            getGLIBID: function () { return shared().ib; }, update: function () {} });
    g.middleware = standIn({ Texture2D: Texture2D, MiddlewareManager: { getInstance: function () { return manager; } } });
    g.spine = standIn({
        SpineAnimation: function () { return skeleton(); },
        _initSkeletonRenderer: function (animation, data, atlas, pages) {
            animation.page = pages[Object.keys(pages)[0]];
        }
    });
    var atlasPage = null;
    var factory = standIn({
        parseDragonBonesData: function () {},
        parseTextureAtlasData: function (data, page) { atlasPage = page; },
        buildArmatureDisplay: function () { var s = skeleton(); s.page = atlasPage; return s; }
    });
    g.dragonBones = standIn({ EngineFactory: { getInstance: function () { return factory; } } });
})(this);
)";

bool installDrawing(JSGlobalContextRef ctx, JSObjectRef global)
{
    JSObjectRef gl = JSObjectMake(ctx, nullptr, nullptr);
    for (const GlFunction& f : kGl)
        floorscript::addFunction(ctx, gl, f.name, f.call);
    floorscript::setProperty(ctx, global, "__gl", gl);
    // The canvas functions need to be on __floor before the class script runs, because that script
    // reads g.__floor when it is evaluated.
    JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
    for (const GlFunction& f : kCanvas)
        floorscript::addFunction(ctx, native, f.name, f.call);
    floorscript::setProperty(ctx, global, "__floor", native);

    JSStringRef script = JSStringCreateWithUTF8CString(kCanvasClass);
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    return !exception;
}
