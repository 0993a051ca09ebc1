// Main-thread identity, captured while the program loads.
#include "platform/linux/NSThread.h"

#include <sstream>
#include <thread>

namespace {
// Set during static initialisation and never changed, so later calls compare against that thread's
// id.
const std::thread::id kMainThread = std::this_thread::get_id();
}

bool NSThread::isMainThread()
{
    return std::this_thread::get_id() == kMainThread;
}

std::string NSThread::currentDescription()
{
    std::ostringstream text;
    // Only the main thread gets a name; every other thread shows "(null)".
    text << "<NSThread: " << std::this_thread::get_id() << ">{name = " << (isMainThread() ? "main" : "(null)") << "}";
    return text.str();
}
