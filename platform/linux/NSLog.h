// The platform's system log for the application shell: one line per call on
// standard output (through engine::printLog). Tests may watch the lines
// through an observer. Safe from any thread.
#pragma once

#include <functional>
#include <string>

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line NSLog writes (without its newline); an empty function
// removes the observer. The observer runs on the logging thread.
void NSLogSetObserver(std::function<void(const std::string& line)> observer);
