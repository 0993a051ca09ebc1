// Native-to-script event dispatch (see EventDispatcher.h). The cached script
// objects each hold one reference and one root; they belong to one script
// context and are dropped at every engine clean-up.
#include "scripting/js-bindings/event/EventDispatcher.h"

#include "base/Log.h"
#include "scripting/script-engine/Object.h"
#include "scripting/script-engine/ScriptEngine.h"
#include "scripting/script-engine/Value.h"

#include <chrono>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// Names under which forwardBackground and forwardForeground publish their custom events; listeners
// registered with addCustomEventListener under these exact strings receive them.
const char* const EventDispatcher::kEventComeToBackground = "event_come_to_background";
const char* const EventDispatcher::kEventComeToForeground = "event_come_to_foreground";

namespace {

// One listener together with the id addCustomEventListener returned for it;
// removeCustomEventListener searches by that id.
struct RegisteredListener {
    uint32_t id;
    EventDispatcher::Listener listener;
};

struct DispatcherState {
    se::Value tickFunction;
    // Pool of touch objects, each rooted and holding a reference; it grows to the largest batch
    // seen and is reused, never shrunk, until shutdown.
    std::vector<se::Object*> touchObjects;
    se::Object* touchesArray = nullptr;
    std::chrono::steady_clock::time_point tickClock;
    std::unordered_map<std::string, std::vector<RegisteredListener>> listeners = [] {
        std::unordered_map<std::string, std::vector<RegisteredListener>> map;
        map.max_load_factor(1.0f);
        return map;
    }();
    // Starts at 1 so that 0, the refusal value of addCustomEventListener, never names a listener.
    uint32_t nextListenerId = 1;
    EventDispatcher::JsbObjectSource jsbSource = nullptr;
    // The one argument of every tick and touch call, kept so that the frame
    // path allocates no argument list.
    se::ValueList oneArgument = se::ValueList(1);
};

DispatcherState& state() {
    // Allocated once and never deleted, so no destructor of its script values runs at process
    // exit.
    static DispatcherState* s = new DispatcherState();  // lives for the process
    return *s;
}

// The "jsb" object as a value holding a reference for the call's duration.
bool readJsb(se::Value* jsb) {
    DispatcherState& s = state();
    // A source set through setJsbObjectSource replaces the lookup on the global object; a null
    // result from it means no "jsb" and no call.
    if (s.jsbSource) {
        se::Object* object = s.jsbSource();
        if (!object) return false;
        jsb->assignObject(object, false);
        return true;
    }
    // Fails when there is no global object, no "jsb" property or a non-object value, so callers
    // may call asObject on success without checking.
    se::Object* global = se::ScriptEngine::shared()->globalObject();
    return global && global->readProperty("jsb", jsb) && jsb->isObject();
}

const char* touchHandlerName(uint8_t phase) {
    switch (phase) {
        case TouchBatch::Began: return "onTouchStart";
        case TouchBatch::Moved: return "onTouchMove";
        case TouchBatch::Ended: return "onTouchEnd";
        case TouchBatch::Cancelled: return "onTouchCancel";
        default: return nullptr;
    }
}

}  // namespace

void EventDispatcher::init() {
    // shutdown runs after each engine clean-up, dropping the cached objects of the context being
    // torn down; the next dispatch rebuilds them in the new one.
    se::ScriptEngine::shared()->addPostCleanupHook([] { EventDispatcher::shutdown(); });
}

void EventDispatcher::shutdown() {
    DispatcherState& s = state();
    // Each unroot and releaseRef pair undoes the takeRoot and the creation reference taken in
    // forwardTouches.
    for (se::Object* object : s.touchObjects) {
        object->unroot();
        object->releaseRef();
    }
    s.touchObjects.clear();
    if (s.touchesArray) {
        s.touchesArray->unroot();
        s.touchesArray->releaseRef();
        s.touchesArray = nullptr;
    }
    // Cleared so forwardTick reads gameTick again from the next context.
    s.tickFunction.assignUndefined();
    s.oneArgument[0].assignUndefined();
}

void EventDispatcher::forwardTouches(const TouchBatch& batch) {
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine->isValid()) return;
    const char* handlerName = touchHandlerName(batch.phase);
    // A phase outside the four known ones is dropped before any script object is touched.
    if (!handlerName) return;
    se::ScriptScope scope;
    DispatcherState& s = state();

    if (!s.touchesArray) {
        s.touchesArray = se::Object::makeArrayObject();
        if (!s.touchesArray) return;
        s.touchesArray->takeRoot();
    }
    const auto count = static_cast<uint32_t>(batch.points.size());
    // Length is set for every batch: after a batch of 5, a batch of 3 sets length 3, which cuts
    // the array to three elements, while the pool keeps all five objects.
    s.touchesArray->writeProperty("length", se::Value(count));
    // A failed creation returns with the length already written; objects made before it stay
    // pooled.
    while (s.touchObjects.size() < count) {
        se::Object* object = se::Object::makePlainObject();
        if (!object) return;
        object->takeRoot();
        s.touchObjects.push_back(object);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const TouchPoint& point = batch.points[i];
        se::Object* object = s.touchObjects[i];
        object->writeProperty("identifier", se::Value(point.index));
        object->writeProperty("clientX", se::Value(point.x));
        object->writeProperty("clientY", se::Value(point.y));
        object->writeProperty("pageX", se::Value(point.x));
        object->writeProperty("pageY", se::Value(point.y));
        // The same objects are overwritten each batch, so a script keeping a touch object sees its
        // fields change at the next one.
        s.touchesArray->writeElement(i, se::Value(object, false));
    }

    // "jsb" is read only after the array is filled, so the array is updated even when there is no
    // handler.
    se::Value jsb;
    if (!readJsb(&jsb)) return;
    se::Value handler;
    // A handler that cannot be called is skipped like a missing one, rather
    // than raising a TypeError at every touch.
    if (jsb.asObject()->readProperty(handlerName, &handler) && handler.isObject() &&
        handler.asObject()->isCallable()) {
        se::ValueList& args = s.oneArgument;
        args[0].assignObject(s.touchesArray, false);
        handler.asObject()->invoke(args, engine->globalObject());
        // Cleared so the shared list holds no object between calls.
        args[0].assignUndefined();
    }
}

void EventDispatcher::forwardTick(float) {
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    if (!engine->isValid()) return;
    se::ScriptScope scope;
    DispatcherState& s = state();
    // Read only while undefined: once any other value is cached it stays until shutdown, so a
    // later reassignment of gameTick is not seen.
    if (s.tickFunction.isUndefined()) engine->globalObject()->readProperty("gameTick", &s.tickFunction);

    s.tickClock = std::chrono::steady_clock::now();
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(s.tickClock - engine->startTime()).count();
    // Truncated to whole microseconds, then scaled to milliseconds: 1,234,567,891 ns becomes
    // 1,234,567 µs, then 1234.567 ms.
    const double milliseconds = static_cast<double>(nanoseconds / 1000) * 0.001;

    if (s.tickFunction.isObject()) {
        se::ValueList& args = s.oneArgument;
        args[0].assignNumber(milliseconds);
        s.tickFunction.asObject()->invoke(args, engine->globalObject());
    }
}

void EventDispatcher::forwardBackground() {
    // Native listeners are called before the script's onHide hook.
    forwardCustomEvent(CustomEvent(kEventComeToBackground));
    callJsbHook("onHide");
}

void EventDispatcher::forwardForeground() {
    forwardCustomEvent(CustomEvent(kEventComeToForeground));
    callJsbHook("onShow");
}

void EventDispatcher::forwardCustomEvent(const CustomEvent& event) {
    DispatcherState& s = state();
    auto it = s.listeners.find(event.name);
    if (it == s.listeners.end()) return;
    // A listener may add or remove listeners; the ones present when the event
    // arrived are called.
    const std::vector<RegisteredListener> listeners = it->second;
    for (const RegisteredListener& entry : listeners) entry.listener(event);
}

void EventDispatcher::callJsbHook(const char* name) {
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    // A null name is ignored.
    if (!engine->isValid() || !name) return;
    se::ScriptScope scope;
    se::Value jsb;
    if (!readJsb(&jsb)) return;
    se::Value hook;
    if (jsb.asObject()->readProperty(name, &hook) && hook.isObject() && hook.asObject()->isCallable())
        hook.asObject()->invoke(se::emptyValueList, engine->globalObject());
}

uint32_t EventDispatcher::addCustomEventListener(const std::string& name, Listener listener) {
    // An empty function is logged and refused with 0; nothing is stored.
    if (!listener) {
        printLog("EventDispatcher: empty listener for \"%s\" refused", name.c_str());
        return 0;
    }
    DispatcherState& s = state();
    const uint32_t id = s.nextListenerId++;
    s.listeners[name].push_back(RegisteredListener{id, std::move(listener)});
    return id;
}

void EventDispatcher::removeCustomEventListener(uint32_t id) {
    DispatcherState& s = state();
    // Linear search over every event name, stopping at the first match; an unknown id changes
    // nothing. A name whose list becomes empty is erased, so the find in forwardCustomEvent misses
    // it.
    for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
        auto& list = it->second;
        for (auto entry = list.begin(); entry != list.end(); ++entry) {
            if (entry->id != id) continue;
            list.erase(entry);
            if (list.empty()) s.listeners.erase(it);
            return;
        }
    }
}

// Passing null restores reading "jsb" from the global object.
void EventDispatcher::setJsbObjectSource(JsbObjectSource source) { state().jsbSource = source; }

}  // namespace engine
