// The record the text-input box opens with, and the two calls of the box
// that the script functions "showInputBox" and "hideInputBox" of "jsb" reach.
// The box itself installs the calls (jsb_set_text_input_box) when it exists;
// until then the script functions check their arguments and open nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TextInputOptions {
    std::string defaultValue;
    std::string confirmType;
    std::string inputType;
    int32_t maxLength = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool confirmHold = false;
    bool multiple = false;
};

using TextInputOpenFunc = std::function<void(const TextInputOptions&)>;
using TextInputCloseFunc = std::function<void()>;

// Installs (or, with empty functions, removes) the box's open and close calls.
void jsb_set_text_input_box(const TextInputOpenFunc& open, const TextInputCloseFunc& close);
