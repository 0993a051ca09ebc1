// The video player's platform side (see UIVideoViewWrapperIos.h).
#include "platform/linux/UIVideoViewWrapperIos.h"

#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MPMoviePlayerController.h"
#include "platform/linux/NSNotificationCenter.h"
#include "ui/VideoPlayer.h"

#include <cmath>

namespace {

UIView* applicationGLView()
{
    engine::Application* app = engine::Application::shared();
    return app ? app->view() : nullptr;
}

const engine::FloatRect& screenBounds() { return UIScreen::mainScreen().bounds(); }

} // namespace

UIVideoViewWrapperIos::UIVideoViewWrapperIos(engine::VideoPlayer* videoPlayer) : _videoPlayer(videoPlayer) {}

UIVideoViewWrapperIos::~UIVideoViewWrapperIos()
{
    cleanup();
    _videoPlayer = nullptr;
}

void UIVideoViewWrapperIos::setURL(int sourceKind, const std::string& url, const std::string& name)
{
    cleanup();
    _moviePlayer = std::make_unique<MPMoviePlayerController>();
    MPMoviePlayerController& player = *_moviePlayer;
    const bool remote = sourceKind == 1;
    player.setMovieSourceType(remote ? MPMovieSourceTypeStreaming : MPMovieSourceTypeFile);
    player.setContentURL(remote ? MPMovieURL::URLWithString(url) : MPMovieURL::fileURLWithPath(url));
    player.setContentName(name.empty() ? url : name);
    player.prepareToPlay();
    player.setAllowsAirPlay(false);
    player.setControlStyle(0);
    player.view().setUserInteractionEnabled(true);
    // The view record is not drawn, so it has no background to clear.
    player.setScalingMode(_keepRatioEnabled ? MPMovieScalingModeAspectFit : MPMovieScalingModeFill);
    if (UIView* glView = applicationGLView())
        player.view().addToSuperview(glView, url);

    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const void* sender = player.identity();
    center.addObserver(this, MPMoviePlayerPlaybackDidFinishNotification,
                       [this](const NSNotification& n) { videoFinished(n); }, sender);
    center.addObserver(this, MPMoviePlayerPlaybackStateDidChangeNotification,
                       [this](const NSNotification& n) { playStateChange(n); }, sender);
    center.addObserver(this, MPMovieDurationAvailableNotification,
                       [this](const NSNotification& n) { metadataUpdate(n); }, sender);
    center.addObserver(this, MPMoviePlayerLoadStateDidChangeNotification,
                       [this](const NSNotification& n) { loadStateUpdate(n); }, sender);

    player.view().setTapAction([this] { handleSingleTap(); });
}

void UIVideoViewWrapperIos::cleanup()
{
    if (!_moviePlayer)
        return;
    removeRegisteredObservers();
    // No stop: its pause and rewind would run before the pipeline goes down,
    // and a pause of a movie with sound can wait seconds to settle, all that
    // time holding the movie's threads and sound.
    MPMovieView& view = _moviePlayer->view();
    view.setTapAction(nullptr);
    // The GL view goes after the script engine, and with it every player
    // scripts own; a player kept past the application only lets go.
    if (view.superview() && view.superview() == applicationGLView())
        view.removeFromSuperview();
    else
        view.forgetSuperview();
    _moviePlayer.reset();
}

void UIVideoViewWrapperIos::removeRegisteredObservers()
{
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.removeObserver(this, MPMoviePlayerPlaybackDidFinishNotification);
    center.removeObserver(this, MPMoviePlayerPlaybackStateDidChangeNotification);
    center.removeObserver(this, MPMovieDurationAvailableNotification);
    center.removeObserver(this, MPMoviePlayerLoadStateDidChangeNotification);
}

engine::FloatRect UIVideoViewWrapperIos::requestedFrame() const
{
    return engine::FloatRect(static_cast<float>(_left), static_cast<float>(_top), static_cast<float>(_width),
                             static_cast<float>(_height));
}

void UIVideoViewWrapperIos::setFrame(int left, int top, int width, int height)
{
    if (left == _left && top == _top && width == _width && height == _height)
        return;
    _left = left;
    _top = top;
    _width = width;
    _height = height;
    if (!_moviePlayer)
        return;
    if (_fullscreen) {
        // Stays on the screen; this is where leaving full screen goes.
        _restoreRect = requestedFrame();
        _moviePlayer->view().setFrame(screenBounds());
    } else {
        _moviePlayer->view().setFrame(requestedFrame());
    }
}

void UIVideoViewWrapperIos::setFullScreenEnabled(bool enabled)
{
    if (!_moviePlayer)
        return;
    MPMovieView& view = _moviePlayer->view();
    if (enabled) {
        if (!_fullscreen)
            _restoreRect = view.frame();
        _fullscreen = true;
        _moviePlayer->setScalingMode(MPMovieScalingModeFill);
        view.setFrame(screenBounds());
    } else {
        const bool wasFullScreen = _fullscreen;
        _fullscreen = false;
        setKeepRatioEnabled(_keepRatioEnabled);
        if (wasFullScreen)
            view.setFrame(_restoreRect);
    }
}

void UIVideoViewWrapperIos::setKeepRatioEnabled(bool enabled)
{
    _keepRatioEnabled = enabled;
    if (_moviePlayer)
        _moviePlayer->setScalingMode(enabled ? MPMovieScalingModeAspectFit : MPMovieScalingModeFill);
}

void UIVideoViewWrapperIos::setVisible(bool visible)
{
    if (!_moviePlayer)
        return;
    _moviePlayer->view().setHidden(!visible);
    if (!visible)
        pause();
}

void UIVideoViewWrapperIos::play()
{
    if (!_moviePlayer)
        return;
    if (_fullscreen) {
        _moviePlayer->setScalingMode(MPMovieScalingModeFill);
        _moviePlayer->view().setFrame(screenBounds());
    } else {
        setKeepRatioEnabled(_keepRatioEnabled);
        _moviePlayer->view().setFrame(requestedFrame());
    }
    _moviePlayer->play();
}

void UIVideoViewWrapperIos::pause()
{
    if (!reportPending())
        return;
    if (_moviePlayer->playbackState() == MPMoviePlaybackStatePlaying)
        raise(1);
    // The listener may have replaced the movie player.
    if (_moviePlayer)
        _moviePlayer->pause();
}

void UIVideoViewWrapperIos::stop()
{
    if (!reportPending())
        return;
    _moviePlayer->pause();
    seekTo(0.0f);
    raise(2);
}

void UIVideoViewWrapperIos::seekTo(float seconds)
{
    if (_moviePlayer)
        _moviePlayer->setCurrentPlaybackTime(seconds);
}

float UIVideoViewWrapperIos::currentTime() const
{
    if (!_moviePlayer)
        return -1.0f;
    const double seconds = _moviePlayer->currentPlaybackTime();
    return std::isnan(seconds) ? -1.0f : static_cast<float>(seconds);
}

float UIVideoViewWrapperIos::duration() const
{
    return _moviePlayer ? static_cast<float>(_moviePlayer->duration()) : -1.0f;
}

void UIVideoViewWrapperIos::handleSingleTap()
{
    if (reportPending())
        raise(5);
}

bool UIVideoViewWrapperIos::reportPending()
{
    if (_moviePlayer)
        _moviePlayer->deliverPendingNotifications();
    // A listener may have replaced the movie player or cleaned up.
    return _moviePlayer != nullptr;
}

// The states a notification carries are those of its moment: a stop and a
// play in one turn must not read as an end while playing.
void UIVideoViewWrapperIos::videoFinished(const NSNotification& notification)
{
    if (_videoPlayer && _moviePlayer &&
        notification.integerForKey(MPMoviePlayerPlaybackStateUserInfoKey) != MPMoviePlaybackStateStopped)
        raise(3);
}

void UIVideoViewWrapperIos::playStateChange(const NSNotification& notification)
{
    if (_moviePlayer && notification.integerForKey(MPMoviePlayerPlaybackStateUserInfoKey) == MPMoviePlaybackStatePlaying)
        raise(0);
}

void UIVideoViewWrapperIos::metadataUpdate(const NSNotification&) { raise(4); }

void UIVideoViewWrapperIos::loadStateUpdate(const NSNotification& notification)
{
    if (!_moviePlayer)
        return;
    const int loadState = notification.integerForKey(MPMoviePlayerLoadStateUserInfoKey);
    if (loadState != MPMovieLoadStatePlayable && loadState != MPMovieLoadStatePlaythroughOK)
        return;
    // The current state decides: a play asked for since the notification
    // was posted is not undone.
    if (_moviePlayer->playbackState() != MPMoviePlaybackStatePlaying)
        _moviePlayer->pause();
    raise(6);
}

void UIVideoViewWrapperIos::raise(int event)
{
    if (_videoPlayer)
        _videoPlayer->onPlayEvent(event);
}
