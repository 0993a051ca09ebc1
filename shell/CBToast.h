// Toast overlays over the game: a text toast that fades out, a plain
// activity indicator, and an activity indicator with a text underneath. One
// overlay of each kind is made on first use and kept; showing one moves it
// to the front of the key window. Show calls from other threads move
// themselves to the main queue; hide calls belong to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Types.h"

struct UIOverlay;

class CBToast {
public:
    static std::shared_ptr<UIOverlay> currentToastView();
    static std::shared_ptr<UIOverlay> currentToastLabel();
    static std::shared_ptr<UIOverlay> currentToastViewLabel();

    static void showToastAction();
    static void hiddenToastAction();
    static void showToastAction(const std::optional<std::string>& text);
    static void showToast(const std::optional<std::string>& text, const std::optional<std::string>& location,
                          float showTime);
    static void showIndicatorToastAction(const std::optional<std::string>& text);
    static void showIndicatorToast(const std::optional<std::string>& text, const std::optional<std::string>& location,
                                   float showTime);
    static void hiddenIndicatorToastAction();

    // The text's extent with the system font of that size plus 20: its width
    // under a fixed height, else its height under a fixed width.
    static double stringText(const std::string& text, double fontSize, bool isHeightFixed, double fixedValue);

    // Top edge of an overlay as a fraction of the screen height.
    static float placementFactor(const std::optional<std::string>& location);

    // Measures the bounding size of text in the system font of a size within
    // a constraint (FLT_MAX for an open side). The default lays the text out
    // with Pango; tests may replace it (an empty function restores it).
    using TextMeasurer = std::function<engine::Float2(const std::string& text, double fontSize,
                                                      double maxWidth, double maxHeight)>;
    static void setTextMeasurer(TextMeasurer measurer);

    // Adds the shell's toast methods to the script bridge's registry.
    static void registerBridgeMethods();
};
