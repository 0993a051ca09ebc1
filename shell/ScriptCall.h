// Native-to-script calls of the shell: the script function named by a dotted
// path from the global object ("engine.NativeCallLoginSucc") is called with
// one text argument passed as a value. The text is never put into script
// source, so whatever it holds (quotes, line breaks) reaches the script
// intact. Main thread only.
#pragma once

#include <string>

// False when the engine is not running, the path names no function, or the
// function threw (the engine reports the exception).
bool callScriptFunction(const std::string& path, const std::string& argument);
