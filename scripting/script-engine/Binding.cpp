// Failure lines of bindings and the pooled argument lists of the entries.
#include "scripting/script-engine/Binding.h"

#include <cstdio>
#include <memory>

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
