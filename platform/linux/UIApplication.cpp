// Platform application object of the headless host (see UIApplication.h).
#include "platform/linux/UIApplication.h"

#include "base/Log.h"

#include <glib.h>

namespace {

bool spawnOpener(const std::string& url) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                               G_SPAWN_STDOUT_TO_DEV_NULL |
                                                               G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, nullptr, &error);
    if (!ok) {
        engine::printLog("openURL: cannot start xdg-open: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

}  // namespace

UIApplication& UIApplication::sharedApplication() {
    static UIApplication application;
    return application;
}

bool UIApplication::openURL(const std::string& url) {
    // A URL needs a scheme; this also keeps text that starts with "-" from
    // reaching the opener as an option.
    if (url.empty() || url.find('\0') != std::string::npos ||
        !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        engine::printLog("openURL: not a URL: %s", url.c_str());
        return false;
    }
    return _opener ? _opener(url) : spawnOpener(url);
}
