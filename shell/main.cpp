// Process entry of the Linux host: runs the application headless. It reads
// the options and the settings file, points the file service at the bundle
// and the writable folder, sets up the simulated screen, hands control to
// the application delegate and turns the main run loop until the frame
// count is reached, a "quit" command, the game's close(), or SIGINT/SIGTERM;
// each of these ends the run alike (the capture asked for, then the life
// cycle's end), and a capture that cannot be written, or that would miss the
// text-input box the game left open, makes the exit status 1.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "base/Log.h"
#include "base/ZipUtils.h"
#include "platform/DecodeBudget.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UITextInputViews.h"
#include "platform/linux/UIView.h"
#include "platform/linux/UIWindow.h"
#include "platform/linux/WindowCompositor.h"
#include "shell/AppController.h"
#include "shell/HostControl.h"
#include "shell/HostOptions.h"
#include "shell/Settings.h"
#include "shell/ShellSettings.h"
#include "ui/TextInputBox.h"

namespace fs = std::filesystem;

namespace {

std::string executableDirectory()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

gboolean onSignal(gpointer)
{
    RunLoop::main().stop(0);
    return G_SOURCE_CONTINUE;
}

bool configureFiles(const HostOptions& options)
{
    auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
    if (!files) {
        std::fprintf(stderr, "game-runtime: the file service is not available\n");
        return false;
    }
    std::string bundle = options.bundle.empty() ? executableDirectory() : options.bundle;
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) {
        std::fprintf(stderr, "game-runtime: bundle folder not found: %s\n", bundle.c_str());
        return false;
    }
    files->setBundlePath(bundle);
    if (!options.writable.empty()) {
        fs::create_directories(options.writable, ec);
        if (!fs::is_directory(options.writable, ec)) {
            std::fprintf(stderr, "game-runtime: cannot create the writable folder: %s\n", options.writable.c_str());
            return false;
        }
        std::string writable = fs::absolute(options.writable, ec).lexically_normal().string();
        if (writable.empty() || writable.back() != '/')
            writable += '/';
        files->setWritablePath(writable);
    }
    return true;
}

// What the player sees: the last presented frame with the window's
// overlays (toasts, splash, alerts, the game's fade) drawn over it, written
// to `path`. False, with an error line, when there is none or it cannot be
// written.
bool captureFrame(EngineGLView* view, bool presented, const std::string& path)
{
    WindowCompositor::Picture frame;
    if (!presented || !view || !view->readPresentedFrame(frame.rgba, frame.width, frame.height)) {
        std::fprintf(stderr, "game-runtime: no frame was presented; nothing captured to %s\n", path.c_str());
        return false;
    }
    if (UIWindow* window = UIWindow::keyWindow())
        WindowCompositor::composite(*window, frame, UIAnimationClock());
    if (!engine::writeFramePng(path, frame.rgba.data(), frame.width, frame.height)) {
        std::fprintf(stderr, "game-runtime: cannot write the capture to %s\n", path.c_str());
        return false;
    }
    engine::printLog("host: captured %dx%d frame to %s", frame.width, frame.height, path.c_str());
    return true;
}

} // namespace

// fontconfig keeps its process-wide configuration and caches until exit by
// design; under LeakSanitizer that would fail every run that drew text.
// GLib drops its old quark array on purpose when the table grows past 2048
// entries (a video played over HTTP gets there); GStreamer's HTTP source
// overwrites the URL of the previous redirect unfreed at each hop; without
// frame pointers in GLib those stacks are just g_malloc and g_realloc.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:^g_malloc$\n"
           "leak:^g_realloc$\n";
}

int main(int argc, char** argv)
{
    HostOptions options;
    std::string error;
    if (!parseHostOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "game-runtime: %s\n%s", error.c_str(), hostUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(hostUsage(), stdout);
        return 0;
    }

    Settings settings;
    if (!options.settings.empty() && !loadSettingsFile(options.settings, &settings, &error)) {
        std::fprintf(stderr, "game-runtime: %s\n", error.c_str());
        return 2;
    }
    // The shell's own keys are checked now too, so that a wrong type stops
    // the start with the field's name rather than running on empty values.
    ShellSettings shellSettings;
    if (!options.settings.empty() && !loadShellSettingsFile(options.settings, &shellSettings, &error)) {
        std::fprintf(stderr, "game-runtime: %s\n", error.c_str());
        return 2;
    }
    setBuildSettings(settings);
    if (settings.hasEgzpKey)
        engine::Unpacker::setEgzpKey(settings.egzpKey);
    engine::Unpacker::setMaxInflatedBytes(static_cast<size_t>(settings.maxInflatedBytes));
    engine::DecodeBudget::setCapacity(static_cast<size_t>(settings.imageDecodeBudgetBytes));

    if (!configureFiles(options))
        return 2;
    // Opening the sound device takes tens of milliseconds, mostly waiting:
    // it runs beside the start instead of inside the first sound.
    engine::AudioEngine::openDeviceSoon();

    UIScreen::mainScreen().setBounds(engine::FloatRect(0, 0, options.widthPoints, options.heightPoints));
    UIScreen::mainScreen().setScale(options.scale);

    g_unix_signal_add(SIGINT, &onSignal, nullptr);
    g_unix_signal_add(SIGTERM, &onSignal, nullptr);

    // Made first so that it goes last, after the game: the text-input box's
    // warm-up is stopped before the libraries it draws with run their exit
    // handlers.
    struct StopWarmUp {
        ~StopWarmUp() { stopTextEntryPreparation(); }
    } stopWarmUp;
    AppController controller;
    HostLifecycle host(controller);
    // The game's close() ends the run as "quit" does: once the script's call
    // has returned, outside the script engine, which can then be torn down.
    AppController::setQuitHandler([] { RunLoop::main().stop(0); });
    if (!controller.didFinishLaunching(options)) {
        host.terminate();
        return 1;
    }
    host.launched();
    bool presented = false;
    if (!options.capture.empty())
        controller.application()->view()->setPresentHook([&presented](EngineGLView&) { presented = true; });
    if (options.control)
        watchControlInput(host);

    // Every run ends here, however it ends (the frame count, "quit", a
    // signal, the game's close()): the capture the options ask for, then the
    // life cycle's end.
    int status = RunLoop::main().run();
    AppController::setQuitHandler(nullptr);
    if (!options.capture.empty()) {
        engine::Application* application = controller.application();
        // A box the game opened shows in the capture, however late it was
        // opened: a capture without it is no capture of the game.
        if (presented && !presentOpenTextInputBox()) {
            std::fprintf(stderr,
                         "game-runtime: the text-input box does not show in the last frame; nothing captured to %s\n",
                         options.capture.c_str());
            status = 1;
        } else if (!captureFrame(application ? application->view() : nullptr, presented, options.capture) &&
                   status == 0) {
            status = 1;
        }
    }
    host.terminate();
    return status;
}
