// The engine's video player (see VideoPlayer.h).
#include "ui/VideoPlayer.h"

#include "base/Utils.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/UIVideoViewWrapperIos.h"

#include <cmath>

namespace engine {

namespace {

// Points from pixels, toward zero and saturating.
int32_t toPoints(float pixels, double scale) { return saturatingCast<int32_t>(static_cast<double>(pixels) / scale); }

} // namespace

VideoPlayer::VideoPlayer() : _videoView(std::make_unique<UIVideoViewWrapperIos>(this)) {}

VideoPlayer::~VideoPlayer()
{
    // The platform side goes first: its teardown stops the movie while the
    // listeners still exist, and nothing reaches them afterwards.
    _videoView.reset();
}

const char* VideoPlayer::eventName(int event)
{
    static const char* const names[] = {"play", "pause", "stoped", "ended", "loadedmetadata", "click", "suspend"};
    if (event < 0 || event >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return nullptr;
    return names[event];
}

void VideoPlayer::setURL(const std::string& url)
{
    if (url.find("://") != std::string::npos) {
        _videoURL = url;
        _videoSource = 1;
    } else {
        _videoURL = FileUtils::getInstance()->fullPathForFilename(url);
        _videoSource = 0;
    }
    // A name that names no file (one a hot update deleted) is a movie that
    // cannot be played: the movie player logs it by that name ("file not
    // found") and play() raises "ended", as for any unreadable file.
    _hasMovie = true;
    _videoView->setURL(_videoSource, _videoURL, url);
}

void VideoPlayer::play()
{
    if (_hasMovie && _visible)
        _videoView->play();
}

void VideoPlayer::pause()
{
    if (_hasMovie)
        _videoView->pause();
}

void VideoPlayer::stop()
{
    if (_hasMovie)
        _videoView->stop();
}

void VideoPlayer::seekTo(float seconds)
{
    if (_hasMovie)
        _videoView->seekTo(seconds);
}

void VideoPlayer::setKeepAspectRatioEnabled(bool enabled)
{
    if (enabled == _keepAspectRatioEnabled)
        return;
    _keepAspectRatioEnabled = enabled;
    _videoView->setKeepRatioEnabled(enabled);
}

bool VideoPlayer::isKeepAspectRatioEnabled() const { return _keepAspectRatioEnabled; }

void VideoPlayer::setFullScreenEnabled(bool enabled) { _videoView->setFullScreenEnabled(enabled); }

void VideoPlayer::addEventListener(const std::string& name, const std::function<void()>& listener)
{
    _eventCallback[name] = listener;
}

void VideoPlayer::onPlayEvent(int event)
{
    const char* name = eventName(event);
    if (!name)
        return;
    auto found = _eventCallback.find(name);
    if (found == _eventCallback.end() || !found->second)
        return;
    // The listener may replace itself or let go of this player (a script
    // dropping it and collecting garbage): both outlive the call.
    std::function<void()> listener = found->second;
    holdRef();
    listener();
    dropRefLater();
}

void VideoPlayer::setVisible(bool visible)
{
    _visible = visible;
    _videoView->setVisible(visible);
}

void VideoPlayer::setFrame(float left, float top, float width, float height)
{
    Application* app = Application::shared();
    double scale = app && app->view() ? app->view()->contentScaleFactor() : 1.0;
    if (!(scale > 0) || std::isinf(scale))
        scale = 1.0;
    _videoView->setFrame(toPoints(left, scale), toPoints(top, scale), toPoints(width, scale), toPoints(height, scale));
}

float VideoPlayer::currentTime() const { return _videoView->currentTime(); }

float VideoPlayer::duration() const { return _videoView->duration(); }

} // namespace engine
