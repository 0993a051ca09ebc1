// Failure lines of bindings and the pooled argument lists of the entries.
#include "scripting/script-engine/Binding.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace se {

void bindingError(const char* file, int line, const char* function, const char* reason)
{
    fprintf(stderr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, function);
    fprintf(stderr, "%s : %s", function, reason);
    fflush(stderr);
}

void wrongArgumentCount(const char* file, int line, int count, int expected)
{
    fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d, was expecting %d\n", file, line, count,
            expected);
    fflush(stderr);
}

void wrongArgumentCount(const char* file, int line, int count)
{
    fprintf(stderr, "[ERROR] (%s, %d): wrong number of arguments: %d\n", file, line, count);
    fflush(stderr);
}

void invokeFailure(const char* function, const char* file, int line)
{
    fprintf(stderr, "[ERROR] Failed to invoke %s, location: %s:%d\n", function, file, line);
    fflush(stderr);
}

namespace detail {

namespace {

// One list per call depth; lists keep their capacity between calls.
struct ArgumentPool {
    std::vector<std::unique_ptr<ValueList>> lists;
    size_t depth = 0;
};

ArgumentPool& pool()
{
    static ArgumentPool* instance = new ArgumentPool(); // outlives static destructors
    return *instance;
}

} // namespace

ValueList* ArgumentFrame::acquire()
{
    ArgumentPool& p = pool();
    if (p.depth == p.lists.size())
        p.lists.push_back(std::make_unique<ValueList>());
    return p.lists[p.depth++].get();
}

void ArgumentFrame::release(ValueList* list)
{
    list->clear();
    --pool().depth;
}

namespace {

struct Owners {
    std::unordered_map<JSObjectCallAsFunctionCallback, std::vector<Class*>> byCallback;
    // Starts above the entries' initial 0, so every entry looks up once.
    uint64_t generation = 1;
};

Owners& owners()
{
    static Owners* instance = new Owners(); // outlives static destructors
    return *instance;
}

} // namespace

uint64_t entryOwnersGeneration() { return owners().generation; }

void lookUpEntryOwners(JSObjectCallAsFunctionCallback callback, EntryOwners* entry)
{
    Owners& o = owners();
    auto found = o.byCallback.find(callback);
    entry->classes = found == o.byCallback.end() ? nullptr : &found->second;
    entry->generation = o.generation;
}

void recordEntryOwner(JSObjectCallAsFunctionCallback callback, Class* cls)
{
    if (!callback || !cls)
        return;
    Owners& o = owners();
    std::vector<Class*>& classes = o.byCallback[callback];
    if (std::find(classes.begin(), classes.end(), cls) == classes.end())
        classes.push_back(cls);
    ++o.generation;
}

void recordEntryOwnerOnPrototype(JSObjectRef target, JSObjectCallAsFunctionCallback callback)
{
    if (!target || !callback || JSObjectGetPrivate(target) != prototypeSentinel)
        return;
    for (Class* cls : Class::allClasses()) {
        Object* prototype = cls->prototypeObject();
        if (prototype && prototype->jsObject() == target) {
            recordEntryOwner(callback, cls);
            return;
        }
    }
}

void forgetEntryOwners()
{
    Owners& o = owners();
    o.byCallback.clear();
    ++o.generation;
}

bool belongsToAny(JSContextRef ctx, JSObjectRef object, void* nativeThis, const std::vector<Class*>& classes)
{
    // The wrapper bound to the pointer knows its class (a map lookup costs
    // less than JavaScriptCore's class test, which takes the VM's lock). It
    // counts only for the very object it wraps: a holder a script copied to
    // another object does not make that object an instance.
    if (NativePtrToSeObjectMap::exists()) {
        auto entry = NativePtrToSeObjectMap::lookup(nativeThis);
        if (entry != NativePtrToSeObjectMap::noEntry() && entry->second->jsObject() == object) {
            if (Class* bound = entry->second->ownerClass()) {
                for (Class* cls : classes) {
                    if (bound->isSubclassOf(cls))
                        return true;
                }
                return false;
            }
        }
    }
    for (Class* cls : classes) {
        if (cls->jsClass() && JSValueIsObjectOfClass(ctx, object, cls->jsClass()))
            return true;
    }
    return false;
}

bool canTakeNative(JSContextRef ctx, JSObjectRef object, Class* cls)
{
    if (jsglue::readNativePointer(object))
        return false;
    if (cls && cls->jsClass() && JSValueIsObjectOfClass(ctx, object, cls->jsClass()))
        return true;
    // Setting null where there is nothing changes nothing; it only tells
    // whether the object has a private slot (an instance of another class).
    return !JSObjectSetPrivate(object, nullptr);
}

void callScriptCtor(Object* instance, const ValueList& args)
{
    Value ctor;
    if (instance->readProperty("_ctor", &ctor) && ctor.isObject() && ctor.asObject()->isCallable())
        ctor.asObject()->invoke(args, instance);
}

void releaseIfUnbound(Object* instance)
{
    void* nativePointer = instance->nativePointer();
    if (nativePointer && NativePtrToSeObjectMap::exists()) {
        auto entry = NativePtrToSeObjectMap::lookup(nativePointer);
        if (entry != NativePtrToSeObjectMap::noEntry() && entry->second == instance)
            return;
    }
    instance->releaseRef();
}

} // namespace detail
} // namespace se
