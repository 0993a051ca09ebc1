// The general pasteboard, kept in the process (a headless host has no
// desktop clipboard to share). Main thread only.
#pragma once

#include <optional>
#include <string>

class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();
    // nullopt while nothing was set.
    const std::optional<std::string>& string() const { return _string; }
    void setString(std::optional<std::string> text) { _string = std::move(text); }

private:
    std::optional<std::string> _string;
};
