// System log lines of the shell.
#include "platform/linux/NSLog.h"

#include "base/Log.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& observer()
{
    // An empty function means no observer is set, and NSLog then only prints.
    static std::function<void(const std::string&)> current;
    return current;
}

} // namespace

// Formats the text once; that same string goes to printLog and then, unchanged, to the observer.
void NSLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = engine::formatToStringV(format, args);
    va_end(args);
    engine::printLog("%s", line.c_str());
    // The lock spans the observer call, so NSLogSetObserver waits for a call in progress to return
    // before it replaces the observer.
    std::lock_guard<std::mutex> lock(observerMutex());
    if (observer())
        observer()(line);
}

void NSLogSetObserver(std::function<void(const std::string& line)> newObserver)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    observer() = std::move(newObserver);
}
