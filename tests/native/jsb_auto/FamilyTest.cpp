// The generated-binding family through a small sample module declared with
// its lines: argument counts (defaults, forms), conversions and their
// messages, the missing native object, property accessors by field type,
// constructors with "_ctor", finalizers, one script object per native object
// whose class follows the dynamic type, wrap modes, interfaces and script
// callbacks. Scripts run in a launched engine; what the bindings print is
// captured from standard error.
#include <functional>
#include <string>

#include "base/Ref.h"
#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "tests/native/jsb_core/JsbTestSupport.h"
#include "tests/native/support/StackScrub.h"

namespace sample {

// The values are not contiguous; setting mode 7 and reading 7 back shows enums cross as plain
// integers.
enum class Mode { Off = 0, On = 1, Auto = 7 };

// Bound with the PermanentlyRooted wrap mode below; the script object for a widget's origin
// aliases the field, so writing origin.x changes the widget itself.
struct Vec {
    float x = 0;
    float y = 0;
};

// A runtime record without a class, crossing as a new plain object.
struct Tag {
    // packTag writes this as the "id" property of a new plain object.
    int id;
};

// A base without a script class of its own.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void notify(int code) = 0;
};

// Reset before every case; a sum of zero for scale and play proves that a refused conversion
// stopped the binding before the native method ran.
struct Calls {
    int play = 0;
    int scale = 0;
    std::string lastPlay;
};
Calls gCalls;
// Each counter rises in a constructor and falls in the destructor; tests snapshot them and compare
// after collecting, to show that finalizers release what constructors made.
int gLiveWidgets = 0;
int gLiveHubs = 0;

class Widget : public engine::Ref {
public:
    Widget() { ++gLiveWidgets; }
    ~Widget() override { --gLiveWidgets; }

    float speed = 1;
    std::string name;
    Mode mode = Mode::Off;
    uint32_t flags = 0;
    Widget* partner = nullptr;
    Vec origin;
    Tag* tag = nullptr;

    // The defaults 1 and false are repeated in JSB_METHOD_DEFAULTS; play('run', 3) records
    // "run/3/once" and returns 3.
    int play(const std::string& animation, int times = 1, bool loop = false)
    {
        ++gCalls.play;
        gCalls.lastPlay = animation + "/" + std::to_string(times) + "/" + (loop ? "loop" : "once");
        return times;
    }
    // speed starts at 1, so scale(2) returns 2 until a test changes speed.
    float scale(float f)
    {
        ++gCalls.scale;
        return f * speed;
    }
    void setMode(Mode m) { mode = m; }
    Mode getMode() const { return mode; }
    Vec& getOrigin() { return origin; }
    Widget* getPartner() { return partner; }
    void setPartner(Widget* w) { partner = w; }
    // Bound twice: as "onFire" and as the holding "onFireHeld", which differ in what keeps the
    // script function alive.
    void setCallback(const std::function<void(int, unsigned int)>& callback) { _callback = callback; }
    bool hasCallback() const { return static_cast<bool>(_callback); }
    // With no callback stored, fire does nothing.
    void fire(int a, unsigned int b)
    {
        if (_callback)
            _callback(a, b);
    }
    virtual int kind() const { return 1; }
    // Packed by jsb_pack_vec2; with speed 2.5 the script sees {"x":2.5,"y":5}.
    engine::Float2 size() const { return {speed, speed * 2}; }
    Tag* getTag() const { return tag; }

    // A new widget handed out autoreleased; `fancy` makes the derived kind.
    static Widget* create(bool fancy);
    static int sum(int a, int b) { return a + b; }

private:
    std::function<void(int, unsigned int)> _callback;
};

// With two bases, the Listener part may sit at a different address from the Widget part, so
// bindings must convert between the two pointers.
class FancyWidget : public Widget, public Listener {
public:
    int kind() const override { return 2; }
    void notify(int code) override { lastCode = code; }
    int lastCode = 0;
};

// The deferred release drops the creation claim when the pool drains, so a script object must take
// its own claim first.
Widget* Widget::create(bool fancy)
{
    Widget* w = fancy ? new FancyWidget() : new Widget();
    w->dropRefLater();
    return w;
}

// Not reference-counted: owned by the script object that made it.
class Hub {
public:
    Hub() { ++gLiveHubs; }
    explicit Hub(int capacity) : capacity(capacity) { ++gLiveHubs; }
    ~Hub() { --gLiveHubs; }
    // Each call increments the counter and passes it to notify, so a second attach returns 2; a
    // null listener skips notify but still counts.
    int attach(Listener* listener)
    {
        _listener = listener;
        if (listener)
            listener->notify(++_notified);
        return _notified;
    }
    Listener* listener() { return _listener; }
    std::string add(int n) { return "int " + std::to_string(n); }
    // The form with default 10 maps add('a', 2) to n = 10 and f = 2, giving "a three 12".
    std::string add(const std::string& s, float f, int n) { return s + " three " + std::to_string(n + static_cast<int>(f)); }
    // Bound with JSB_METHOD_NO_CONVERSION and a count of 1; the tests expect one argument to fail
    // argument processing and none to fail the count.
    void setTextures(int) {}
    int capacity = 0;

private:
    Listener* _listener = nullptr;
    int _notified = 0;
};

} // namespace sample

JSB_WRAP_MODE(sample::Vec, PermanentlyRooted)

namespace {
// A null tag becomes script null; otherwise each call builds a new plain object, so two reads give
// two different objects.
bool packTag(const sample::Tag* tag, se::Value* out)
{
    if (!tag) {
        out->assignNull();
        return true;
    }
    se::ObjectHolder object(se::Object::makePlainObject());
    object->writeProperty("id", se::Value(int32_t(tag->id)));
    out->assignObject(object.get(), false);
    return true;
}
} // namespace
// Registers packTag as the conversion for Tag* results, which getTag uses.
JSB_PACK_WITH(sample::Tag*, packTag)

namespace {

using sample::FancyWidget;
using sample::Hub;
using sample::Vec;
using sample::Widget;

// Each line below generates a named binding function; these names are what the tests search for in
// "Failed to invoke" messages.
JSB_PROPERTY(Widget, speed, js_sample_Widget_get_speed, js_sample_Widget_set_speed)
JSB_PROPERTY(Widget, name, js_sample_Widget_get_name, js_sample_Widget_set_name)
JSB_PROPERTY(Widget, mode, js_sample_Widget_get_mode, js_sample_Widget_set_mode)
JSB_PROPERTY(Widget, flags, js_sample_Widget_get_flags, js_sample_Widget_set_flags)
JSB_PROPERTY(Widget, partner, js_sample_Widget_get_partner, js_sample_Widget_set_partner)
JSB_PROPERTY_READONLY(Widget, origin, js_sample_Widget_get_origin)
JSB_METHOD_DEFAULTS(Widget, play, js_sample_Widget_play, 1, false)
JSB_METHOD(Widget, scale, js_sample_Widget_scale)
JSB_METHOD(Widget, setMode, js_sample_Widget_setMode)
JSB_METHOD(Widget, getMode, js_sample_Widget_getMode)
JSB_METHOD(Widget, getOrigin, js_sample_Widget_getOrigin)
JSB_METHOD(Widget, getPartner, js_sample_Widget_getPartner)
JSB_METHOD(Widget, setPartner, js_sample_Widget_setPartner)
JSB_METHOD_AS(Widget, "onFire", setCallback, js_sample_Widget_setCallback)
JSB_METHOD_HOLDING_CALLBACK(Widget, "onFireHeld", setCallback, js_sample_Widget_setCallbackHeld)
JSB_METHOD(Widget, fire, js_sample_Widget_fire)
JSB_METHOD(Widget, kind, js_sample_Widget_kind)
JSB_METHOD_PACKED(Widget, size, js_sample_Widget_size, jsb_pack_vec2)
JSB_METHOD(Widget, getTag, js_sample_Widget_getTag)
JSB_PROPERTY_READONLY_PACKED(Widget, tag, js_sample_Widget_get_tag, packTag)
JSB_STATIC_FORMS(Widget, "make", js_sample_Widget_make, JSB_FORM(&Widget::create, false), JSB_FORM(&Widget::create))
JSB_STATIC(Widget, create, js_sample_Widget_create)
JSB_STATIC(Widget, sum, js_sample_Widget_sum)
JSB_CONSTRUCTOR(Widget, js_sample_Widget_constructor)
JSB_FINALIZER(Widget, js_sample_Widget_finalize)
JSB_REGISTER_CLASS(Widget, js_register_sample_Widget, "Widget", void)

JSB_CLASS_INTERFACE(FancyWidget, sample::Listener)
JSB_CONSTRUCTOR(FancyWidget, js_sample_FancyWidget_constructor)
JSB_FINALIZER(FancyWidget, js_sample_FancyWidget_finalize)
JSB_REGISTER_CLASS(FancyWidget, js_register_sample_FancyWidget, "FancyWidget", Widget)

JSB_PROPERTY(Vec, x, js_sample_Vec_get_x, js_sample_Vec_set_x)
JSB_PROPERTY(Vec, y, js_sample_Vec_get_y, js_sample_Vec_set_y)
JSB_REGISTER_CLASS(Vec, js_register_sample_Vec, "Vec", void)

JSB_METHOD(Hub, attach, js_sample_Hub_attach)
JSB_METHOD(Hub, listener, js_sample_Hub_listener)
JSB_METHOD_FORMS(Hub, "add", js_sample_Hub_add,
                 JSB_FORM(static_cast<std::string (Hub::*)(int)>(&Hub::add)),
                 JSB_FORM(static_cast<std::string (Hub::*)(const std::string&, float, int)>(&Hub::add), 10),
                 JSB_FORM(static_cast<std::string (Hub::*)(const std::string&, float, int)>(&Hub::add)))
JSB_METHOD_NO_CONVERSION(Hub, "setTextures", js_sample_Hub_setTextures, 1)
JSB_PROPERTY_READONLY(Hub, capacity, js_sample_Hub_get_capacity)
JSB_CONSTRUCTOR_FORMS(Hub, js_sample_Hub_constructor, JSB_FORM(JSB_NEW(Hub)), JSB_FORM(JSB_NEW(Hub, int)))
JSB_CTOR_FUNCTION(Hub, js_sample_Hub_ctor, JSB_FORM(JSB_NEW(Hub)), JSB_FORM(JSB_NEW(Hub, int)))
JSB_FINALIZER(Hub, js_sample_Hub_finalize)
JSB_REGISTER_CLASS(Hub, js_register_sample_Hub, "Hub", void)

bool register_sample_classes(se::Object* global)
{
    // holder receives the value for the "sample" namespace object that the classes are registered
    // on.
    se::Value holder;
    se::Object* ns = jsb_auto::namespaceObject(global, "sample", &holder);
    js_register_sample_Widget(ns);
    // Registered after Widget, which its registration names as its parent.
    js_register_sample_FancyWidget(ns);
    js_register_sample_Vec(ns);
    js_register_sample_Hub(ns);
    return true;
}

// Must match the path the bindings report as their source location, since the tests look for it in
// standard error.
constexpr const char* kFile = "tests/native/jsb_auto/FamilyTest.cpp";

class FamilyTest : public JsbTest {
protected:
    void SetUp() override
    {
        // Clears the counters left by an earlier test before the engine starts.
        sample::gCalls = {};
        // Added before the base SetUp runs.
        extraRegistrars.push_back(register_sample_classes);
        JsbTest::SetUp();
    }

    // The script's value as text, and what went to standard error.
    std::string run(const std::string& source, std::string* err = nullptr)
    {
        ::testing::internal::CaptureStderr();
        // Standard error is captured even when the caller does not ask for it, so binding messages
        // stay out of the test output.
        se::Value v;
        bool ok = eval(source, &v);
        std::string captured = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << source;
        if (err)
            *err = captured;
        // The display string is what every expectation compares, e.g. "true,0,3" for an array.
        return v.asDisplayString();
    }
    // The reason line of a failing binding, with the entry's line after it.
    static std::string reason(const std::string& binding, const std::string& text)
    {
        // reason("js_sample_Widget_scale", "Error processing arguments") expects that text
        // directly followed by "[ERROR] Failed to invoke js_sample_Widget_scale, location: " and
        // this file's path, ending before the line number, which varies.
        return binding + " : " + text + "[ERROR] Failed to invoke " + binding + ", location: " + kFile + ":";
    }
    void collect()
    {
        // The first collection finalizes unreachable script objects; draining the pool then frees
        // natives released into it, and a second collection picks up whatever that frees.
        engine->collectGarbage();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        engine->collectGarbage();
    }
};

TEST_F(FamilyTest, ArgumentCountsAndTheirMessages)
{
    eval("var w = new sample.Widget();");
    struct Case {
        const char* call;
        const char* result;
        const char* message; // expected in standard error, "" for none
        const char* lastPlay;
    };
    // "was expecting 3" names the full count even where defaults allow fewer arguments; form lines
    // report only the count, since no single count is expected.
    const Case cases[] = {
        {"w.play('run')", "1", "", "run/1/once"},
        {"w.play('run', 3)", "3", "", "run/3/once"},
        {"w.play('run', 2, true)", "2", "", "run/2/loop"},
        {"w.play()", "undefined", "): wrong number of arguments: 0, was expecting 3\n", ""},
        {"w.play('a', 1, true, 4)", "undefined", "): wrong number of arguments: 4, was expecting 3\n", ""},
        {"w.scale()", "undefined", "): wrong number of arguments: 0, was expecting 1\n", ""},
        {"sample.Widget.sum(1)", "undefined", "): wrong number of arguments: 1, was expecting 2\n", ""},
        // Forms: the count picks the form, a failed conversion moves on silently.
        {"new sample.Hub().add(5)", "int 5", "", ""},
        {"new sample.Hub().add('a', 2)", "a three 12", "", ""},
        {"new sample.Hub().add('a', 2, 3)", "a three 5", "", ""},
        {"new sample.Hub().add('x')", "undefined", "): wrong number of arguments: 1\n", ""},
        {"new sample.Hub().add('a', 'b')", "undefined", "): wrong number of arguments: 2\n", ""},
        {"new sample.Hub().add()", "undefined", "): wrong number of arguments: 0\n", ""},
    };
    for (const Case& c : cases) {
        // Reset per case so lastPlay is empty whenever the native play never ran.
        sample::gCalls = {};
        std::string err;
        EXPECT_EQ(run(c.call, &err), c.result) << c.call;
        EXPECT_EQ(sample::gCalls.lastPlay, c.lastPlay) << c.call;
        if (*c.message) {
            // The count message starts with "[ERROR] (" and this file's path, and is followed by
            // the failure line.
            EXPECT_NE(err.find(std::string("[ERROR] (") + kFile + ", "), std::string::npos) << c.call << "\n" << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << c.call << "\n" << err;
            EXPECT_NE(err.find("[ERROR] Failed to invoke js_sample_"), std::string::npos) << c.call;
        } else {
            EXPECT_EQ(err, "") << c.call;
        }
    }
}

TEST_F(FamilyTest, ConversionsRefuseBeforeTheCall)
{
    eval("var w = new sample.Widget(); var h = new sample.Hub();");
    struct Case {
        const char* call;
        const char* binding; // "" when the call succeeds
        const char* result;
    };
    // A boolean is refused as a float but accepted as an int: sum(true, 2) = 3, while sum(2.9,
    // -1.9) truncates each to 2 and -1, giving 1.
    const Case cases[] = {
        {"w.scale('2')", "js_sample_Widget_scale", "undefined"},
        {"w.scale(NaN)", "js_sample_Widget_scale", "undefined"},
        {"w.scale(true)", "js_sample_Widget_scale", "undefined"}, // a boolean is no float
        {"w.scale(2)", "", "2"},
        {"sample.Widget.sum(true, 2)", "", "3"}, // ...but is a 32-bit integer
        {"sample.Widget.sum(2.9, -1.9)", "", "1"},
        {"sample.Widget.sum('1', 2)", "js_sample_Widget_sum", "undefined"},
        {"w.play(5, 'x')", "js_sample_Widget_play", "undefined"}, // strings take any value; 'x' is no int
        {"w.setPartner(h)", "js_sample_Widget_setPartner", "undefined"}, // another class
        {"w.setPartner(5)", "js_sample_Widget_setPartner", "undefined"},
        {"w.setPartner({})", "js_sample_Widget_setPartner", "undefined"},
        {"h.attach(w)", "js_sample_Hub_attach", "undefined"}, // a Widget is no Listener
        {"h.setTextures(1)", "js_sample_Hub_setTextures", "undefined"},
        {"w.setMode(7), w.getMode()", "", "7"}, // enums cross as integers
    };
    for (const Case& c : cases) {
        sample::gCalls = {};
        std::string err;
        EXPECT_EQ(run(c.call, &err), c.result) << c.call;
        if (*c.binding) {
            EXPECT_NE(err.find(std::string("jsb: ERROR: File ") + kFile + ": Line: "), std::string::npos) << c.call;
            EXPECT_NE(err.find(reason(c.binding, "Error processing arguments")), std::string::npos)
                << c.call << "\n" << err;
            // Counts only play and scale, the natives these cases could reach.
            EXPECT_EQ(sample::gCalls.scale + sample::gCalls.play, 0) << c.call << ": no native call";
        } else {
            EXPECT_EQ(err, "") << c.call;
        }
    }
    std::string err;
    // With no argument, the count check fails before any conversion.
    EXPECT_EQ(run("h.setTextures()", &err), "undefined");
    EXPECT_NE(err.find("wrong number of arguments: 0, was expecting 1"), std::string::npos);
}

TEST_F(FamilyTest, MissingNativeObjectAndPrototypes)
{
    std::string err;
    // A class prototype as this: nothing runs, nothing is printed.
    EXPECT_EQ(run("sample.Widget.prototype.scale(2)", &err), "undefined");
    // A class prototype as this yields undefined silently, where a plain object without a native
    // object is reported.
    EXPECT_EQ(run("sample.Widget.prototype.speed", &err), "undefined");
    EXPECT_EQ(err, "");
    // An object without a native object.
    const char* calls[][2] = {
        {"sample.Widget.prototype.scale.call({}, 2)", "js_sample_Widget_scale"},
        {"Object.getOwnPropertyDescriptor(sample.Widget.prototype, 'speed').get.call({})",
         "js_sample_Widget_get_speed"},
        {"Object.getOwnPropertyDescriptor(sample.Widget.prototype, 'speed').set.call({}, 2)",
         "js_sample_Widget_set_speed"},
        {"sample.Hub.prototype.setTextures.call(Object.create(sample.Hub.prototype), 1)",
         "js_sample_Hub_setTextures"},
    };
    for (auto& c : calls) {
        EXPECT_EQ(run(c[0], &err), "undefined") << c[0];
        // Methods, getters, setters and the no-conversion line all report "Invalid Native Object"
        // the same way.
        EXPECT_NE(err.find(reason(c[1], "Invalid Native Object")), std::string::npos) << c[0] << "\n" << err;
    }
}

TEST_F(FamilyTest, PropertiesConvertByFieldType)
{
    eval("var w = new sample.Widget(); var p = new sample.Widget();");
    struct Case {
        const char* script;
        const char* result;
        const char* failingSetter; // "" when the store succeeds
    };
    // flags is uint32_t: 2.9 stores 2, -3 stores 0, true stores 1, and 'x' is refused so 1 stays;
    // a refused speed keeps 2.5, and name accepts 12 as "12".
    const Case cases[] = {
        {"w.speed = 2.5, w.speed", "2.5", ""},
        {"w.speed = '3', w.speed", "2.5", "js_sample_Widget_set_speed"},
        {"w.speed = NaN, w.speed", "2.5", "js_sample_Widget_set_speed"},
        {"w.name = 12, w.name", "12", ""},
        {"w.mode = 7, w.mode", "7", ""},
        {"w.flags = 2.9, w.flags", "2", ""},
        {"w.flags = -3, w.flags", "0", ""},
        {"w.flags = true, w.flags", "1", ""},
        {"w.flags = 'x', w.flags", "1", "js_sample_Widget_set_flags"},
        {"w.partner", "null", ""},
        {"w.partner = p, w.partner === p && w.getPartner() === p", "true", ""},
        {"w.partner = 4, w.partner === p", "true", "js_sample_Widget_set_partner"},
        {"w.partner = null, w.partner", "null", ""},
        {"w.origin === w.getOrigin() && w.origin instanceof sample.Vec", "true", ""},
        {"w.getOrigin().x = 4, w.origin.x", "4", ""}, // the field inside the widget
        {"JSON.stringify(w.size())", "{\"x\":2.5,\"y\":5}", ""}, // a named packer
        {"w.tag === null && w.getTag() === null", "true", ""},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(run(c.script, &err), c.result) << c.script;
        if (*c.failingSetter)
            EXPECT_NE(err.find(reason(c.failingSetter, "Error processing new value")), std::string::npos)
                << c.script << "\n" << err;
        else
            EXPECT_EQ(err, "") << c.script;
    }
    // Read-only: no setter.
    EXPECT_EQ(run("w.origin = 5; w.origin instanceof sample.Vec"), "true");
}

TEST_F(FamilyTest, ConstructorsCallCtorOnceAndFinalizersRelease)
{
    int widgets = sample::gLiveWidgets;
    int hubs = sample::gLiveHubs;
    // _ctor sees all three constructor arguments and runs after the native object is bound, since
    // this.kind() already answers 2 for a FancyWidget.
    EXPECT_EQ(run("var seen = [];"
                  "sample.Widget.prototype._ctor = function () { seen.push([this.kind(), arguments.length]); };"
                  "var a = new sample.Widget(1, 'two', {}); var b = new sample.FancyWidget();"
                  "JSON.stringify(seen)"),
              "[[1,3],[2,0]]");
    EXPECT_EQ(sample::gLiveWidgets, widgets + 2);
    EXPECT_EQ(run("var h = new sample.Hub(); var h3 = new sample.Hub(3); [h instanceof sample.Hub, h.capacity, h3.capacity]"),
              "true,0,3");
    EXPECT_EQ(sample::gLiveHubs, hubs + 2);
    // A constructor whose forms all refuse: the short count line, no native
    // object, no "_ctor"; the script gets the unbound instance.
    for (const char* args : {"'x'", "1, 2"}) {
        std::string err;
        // 'x' fails the only one-argument form's int conversion and two arguments match no form,
        // so both end in the short count line.
        EXPECT_EQ(run(std::string("sample.Hub.prototype._ctor = function () { throw new Error('no'); };"
                                  "var bad = new sample.Hub(") + args + "); bad.listener()",
                      &err),
                  "undefined");
        EXPECT_NE(err.find("): wrong number of arguments: "), std::string::npos) << err;
        EXPECT_NE(err.find("[ERROR] Failed to invoke js_sample_Hub_constructor"), std::string::npos) << err;
        EXPECT_NE(err.find("js_sample_Hub_listener : Invalid Native Object"), std::string::npos) << err;
        // The thrown 'no' would show in standard error had _ctor run.
        EXPECT_EQ(err.find("no"), std::string::npos) << "_ctor not called";
    }
    // Unchanged: the refused constructions made no Hub.
    EXPECT_EQ(sample::gLiveHubs, hubs + 2);

    // "ctor" binds a native object to an object the script made (a script
    // subclass's instance), and runs its "_ctor" once.
    EXPECT_EQ(run("var made = 0; sample.Hub.prototype._ctor = function () { ++made; };"
                  "var plain = Object.create(sample.Hub.prototype); plain.ctor(4);"
                  "[made, plain.capacity, plain.listener()].join()"),
              "1,4,");
    // ctor on a script-made object builds one native Hub with capacity 4.
    EXPECT_EQ(sample::gLiveHubs, hubs + 3);

    // Dropping every script reference lets collect run the finalizers, bringing both counts back
    // to their snapshots.
    eval("a = b = h = h3 = bad = plain = null;");
    collect();
    EXPECT_EQ(sample::gLiveWidgets, widgets);
    EXPECT_EQ(sample::gLiveHubs, hubs);
}

TEST_F(FamilyTest, OneScriptObjectPerNativeObjectOfItsDynamicClass)
{
    int widgets = sample::gLiveWidgets;
    // A derived object returned as its base gets the derived class, and keeps
    // one claim past the end of the frame.
    EXPECT_EQ(run("var f = sample.Widget.create(true);"
                  "[f instanceof sample.FancyWidget, f.kind(), sample.Widget.create(false) instanceof sample.FancyWidget]"
                  ".join()"),
              "true,2,false");
    // Drops the autoreleased creation claim; f still works because its script object took its own
    // claim.
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    EXPECT_EQ(run("f.kind()"), "2");
    // Seen through its interface it is the same script object.
    EXPECT_EQ(run("var h = new sample.Hub(); h.attach(f); h.listener() === f && h.listener() === h.listener()"),
              "true");
    EXPECT_EQ(run("h.attach(null); h.listener()"), "null");
    // The form with false fixed as its argument serves make() and yields a plain Widget, while
    // make(true) takes the second form.
    EXPECT_EQ(run("[sample.Widget.make() instanceof sample.FancyWidget, sample.Widget.make(true).kind()].join()"),
              "false,2");

    // The object first met through its interface is kept like its own class:
    // the widget's script object retains it, and releases it when collected.
    Widget* fancy = new FancyWidget();
    {
        se::Value v;
        // The conversion to Listener* can move the pointer; wrapping must map it back to the
        // FancyWidget.
        sample::Listener* asListener = static_cast<FancyWidget*>(fancy);
        ASSERT_TRUE(jsb_wrap_native(asListener, &v));
        EXPECT_EQ(v.asObject()->ownerClass(), jsb_auto::ClassOf<FancyWidget>::cls);
        EXPECT_EQ(v.asObject()->nativePointer(), static_cast<void*>(fancy));
        // One claim from new, one taken by the wrapping script object.
        EXPECT_EQ(fancy->refCount(), 2);
        se::Value again;
        ASSERT_TRUE(jsb_wrap_native(fancy, &again));
        // Wrapping the same object through its Widget pointer finds the existing script object
        // instead of making a second.
        EXPECT_EQ(again.asObject(), v.asObject());
    }
    eval("f = h = null;");
    collect();
    // The collected script object released its claim, leaving only the test's.
    EXPECT_EQ(fancy->refCount(), 1);
    fancy->dropRef();
    EXPECT_EQ(sample::gLiveWidgets, widgets);
}

TEST_F(FamilyTest, InterfaceArgumentsReachTheRightBase)
{
    EXPECT_EQ(run("var f = new sample.FancyWidget(); var h = new sample.Hub(); h.attach(f); h.attach(f)"), "2");
    se::Value f;
    ASSERT_TRUE(eval("f", &f));
    // The native pointer is stored as the Widget part, so the cast goes through Widget* before
    // moving down to FancyWidget.
    auto* fancy = static_cast<FancyWidget*>(static_cast<Widget*>(f.asObject()->nativePointer()));
    EXPECT_EQ(fancy->lastCode, 2) << "notify went to the Listener part of the FancyWidget";
}

TEST_F(FamilyTest, ScriptCallbacks)
{
    // this is the widget, and 4294967295 arrives unchanged as an unsigned value.
    EXPECT_EQ(run("var w = new sample.Widget(); var got = [];"
                  "w.onFire(function (a, b) { got.push([this === w, a, b]); });"
                  "w.fire(-3, 4294967295); w.fire(5, 1); JSON.stringify(got)"),
              "[[true,-3,4294967295],[true,5,1]]");
    // Not a function: the callback is cleared, without a message.
    std::string err;
    for (const char* value : {"5", "{}", "undefined", "null"}) {
        // Stores a function first, so each case proves that clearing happened.
        eval("w.onFire(function () {});");
        EXPECT_EQ(run(std::string("w.onFire(") + value + ")", &err), "undefined");
        EXPECT_EQ(err, "") << value;
        se::Value v;
        ASSERT_TRUE(eval("w", &v));
        EXPECT_FALSE(static_cast<Widget*>(v.asObject()->nativePointer())->hasCallback()) << value;
    }
    // A throwing callback is reported and stays in the script.
    EXPECT_EQ(run("var calls = 0; w.onFire(function () { ++calls; throw new Error('boom'); });"
                  "w.fire(1, 1); w.fire(2, 2); calls",
                  &err),
              "2");
    // The script function is kept while the native side holds it.
    EXPECT_EQ(run("w.onFire((function () { var n = 0; return function () { got.push(++n); }; })()); got = [];"
                  "0"),
              "0");
    // The closure survives a collection while the native side holds it, so its counter goes on to
    // 1 and 2.
    collect();
    EXPECT_EQ(run("w.fire(0, 0); w.fire(0, 0); JSON.stringify(got)"), "[1,2]");
}

// A holding line's function is held by its this object, not rooted: a
// widget whose callback closes over it is collected (a rooted one keeps it),
// the function lives through collections as long as its widget, is not
// handed to jsb.registerNativeRef, and one replaced or cleared goes.
TEST_F(FamilyTest, CallbacksHeldByTheirObject)
{
    // The counter replaces jsb.registerNativeRef to see whether a binding hands the function over;
    // closeOver returns only a WeakRef, so only the callback can keep the widget alive.
    eval("var links = 0; jsb.registerNativeRef = function () { links++; };"
         "function closeOver(setter) { var w = new sample.Widget(); w[setter](function () { w.fired = 1; });"
         "  return new WeakRef(w); }");
    // The second of each pair is whether the widget is expected to be collected: onFire keeps it,
    // onFireHeld does not.
    for (const auto& line : {std::make_pair("onFire", false), std::make_pair("onFireHeld", true)}) {
        SCOPED_TRACE(line.first);
        eval(std::string("var gone = closeOver('") + line.first + "');");
        testsupport::scrubStack();
        collect();
        EXPECT_EQ(run("gone.deref() === undefined"), line.second ? "true" : "false");
        EXPECT_EQ(run("links"), line.second ? "0" : "1");
        // Clears a surviving callback so its widget can go, and resets the counter for the next
        // line.
        eval("if (gone.deref()) gone.deref().onFire(null); gone = null; links = 0;");
    }

    EXPECT_EQ(run("var w = new sample.Widget(), got = [];"
                  "w.onFireHeld((function () { var n = 0; return function (a) { got.push([this === w, a, ++n]); }; })());"
                  "0"),
              "0");
    testsupport::scrubStack();
    collect();
    // n counts on across the collection, so the held function lived as long as its widget.
    EXPECT_EQ(run("w.fire(7, 0); w.fire(8, 0); JSON.stringify(got)"), "[[true,7,1],[true,8,2]]");
    for (const char* next : {"function () {}", "null"}) {
        SCOPED_TRACE(next);
        eval("var old = (function () { var f = function () {}; w.onFireHeld(f); return new WeakRef(f); })();");
        eval(std::string("w.onFireHeld(") + next + ");");
        testsupport::scrubStack();
        collect();
        // Once replaced or cleared, the old function is no longer held and goes with the next
        // collection.
        EXPECT_EQ(run("old.deref() === undefined"), "true");
    }
    EXPECT_EQ(run("links"), "0");
    // Restores the default registerNativeRef for later tests.
    eval("delete jsb.registerNativeRef;");
}

TEST_F(FamilyTest, CallbackOutlivingItsThisObjectCallsWithoutIt)
{
    // A native object that outlives its script object still holds the
    // callback: the call goes through without the collected this object.
    Widget* kept = nullptr;
    {
        se::Value v;
        ASSERT_TRUE(eval("var seen = []; var t = new sample.Widget();"
                         "t.onFire(function (a) { seen.push(typeof this.fire === 'function' ? 'widget' : 'other'); });"
                         "t",
                         &v));
        kept = static_cast<Widget*>(v.asObject()->nativePointer());
        // This claim keeps the native widget alive after its script object is collected.
        kept->holdRef();
    }
    eval("t = null;");
    collect();
    // Only the test's claim remains once the script object is gone.
    EXPECT_EQ(kept->refCount(), 1);
    // The collected this object is no longer passed, so the callback's this lacks fire and records
    // 'other'.
    kept->fire(1, 2);
    EXPECT_EQ(run("JSON.stringify(seen)"), "[\"other\"]");
    // After a restart the function belongs to a context that is gone: the
    // call is skipped.
    engine->cleanup();
    // The restarted engine has a new context, so the old seen no longer exists and the callback is
    // skipped.
    launch();
    kept->fire(3, 4);
    EXPECT_EQ(run("typeof seen"), "undefined");
    // Releases the test's claim, the last one, freeing the widget.
    kept->dropRef();
}

} // namespace
