// Which thread is the main one. The main thread is the one that loaded the
// program (static initialisation runs there). Safe from any thread.
#pragma once

#include <string>

class NSThread {
public:
    static bool isMainThread();
    // A short description of the calling thread for log lines.
    static std::string currentDescription();
};
