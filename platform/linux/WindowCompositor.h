// What a player sees on the screen, drawn headless: the game's frame (the
// window's root view) at the alpha it shows over the window's black
// background, then the window's overlays back to front at the alpha they
// show at that moment: splash images, toasts with their text, activity
// indicators and presented alerts (the window dimmed, a box with the title,
// the message and a button per action). The host uses it when it captures
// the screen, and the alert's layout when it hands out touches. Drawn with
// Cairo and Pango; main thread only (it reads the window model).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Types.h"

class UIWindow;
struct UIAlertController;

namespace WindowCompositor {

// Straight (not premultiplied) RGBA pixels, rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Finds the picture of an image name as the platform's image lookup would
// (a file in the bundle, with or without its extension); false when none.
using ImageLoader = std::function<bool(const std::string& name, Picture* out)>;

// The default loader: the name, then the name with ".png" and ".jpg", through
// the file service; PNG, JPEG and the other formats the image decoder reads.
bool loadBundleImage(const std::string& name, Picture* out);

// Draws over `frame` (the game's frame, width x height pixels, straight
// RGBA, rows top first) what the window shows at `now` (the animation
// clock). The window's frame in points maps onto the whole picture.
void composite(const UIWindow& window, Picture& frame, double now, const ImageLoader& loadImage = loadBundleImage);

// Where an alert's parts lie, in window points: the box centred in the
// window's `bounds`, the title and message inside it (empty rectangles for
// empty texts) and one button per action, one under another below them.
// Texts too long for the window are cut (the message first, then the title).
struct AlertLayout {
    engine::FloatRect box;
    engine::FloatRect title;
    engine::FloatRect message;
    std::vector<engine::FloatRect> buttons;
};
AlertLayout layoutAlert(const UIAlertController& alert, const engine::FloatRect& bounds);

} // namespace WindowCompositor
