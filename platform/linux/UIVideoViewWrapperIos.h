// The platform side of the engine's video player: owns one movie player at
// a time (MPMoviePlayerController.h), puts its view on the application's GL
// view, listens to the movie player's notifications and to taps, and reports
// play events to its engine::VideoPlayer by number (0 play, 1 pause, 2 stop,
// 3 end, 4 metadata, 5 click, 6 suspend).
//
// Frames are in points of the GL view. The frame last asked for is kept and
// applied by play; full screen covers the main screen and, when left, puts
// the view back where it was last asked to be outside full screen.
//
// Only notifications of the current movie player are observed, so a second
// player's duration or load state never raises events here, and a replaced
// movie player's late notifications reach nothing. Events come in the order
// the movie player's states passed: before an event raised inside a call
// (pause, stop, click), the movie player's notifications still on their way
// are delivered, so a "play" asked for in the same frame comes before the
// "pause" that follows it. Main thread only.
#pragma once

#include "base/Types.h"

#include <memory>
#include <string>

class MPMoviePlayerController;
struct NSNotification;

namespace engine {
class VideoPlayer;
}

class UIVideoViewWrapperIos {
public:
    explicit UIVideoViewWrapperIos(engine::VideoPlayer* videoPlayer);
    ~UIVideoViewWrapperIos();
    UIVideoViewWrapperIos(const UIVideoViewWrapperIos&) = delete;
    UIVideoViewWrapperIos& operator=(const UIVideoViewWrapperIos&) = delete;

    // Source kind 1 is a remote URL (streamed), anything else a file path.
    // Replaces the movie player. `name` is the movie as the game named it,
    // for the log when `url` gives no URL (a file name that named no file).
    void setURL(int sourceKind, const std::string& url, const std::string& name = std::string());
    // Stops and releases the movie player and takes its view off the GL view.
    void cleanup();
    void removeRegisteredObservers();

    void setFrame(int left, int top, int width, int height);
    void setFullScreenEnabled(bool enabled);
    void setKeepRatioEnabled(bool enabled);
    void setVisible(bool visible);
    void play();
    void pause();
    void stop();
    void seekTo(float seconds);
    // Seconds; -1 without a movie player or while the position is unknown.
    float currentTime() const;
    // Seconds; -1 without a movie player, 0 while unknown.
    float duration() const;

    void handleSingleTap();
    void videoFinished(const NSNotification& notification);
    void playStateChange(const NSNotification& notification);
    void metadataUpdate(const NSNotification& notification);
    void loadStateUpdate(const NSNotification& notification);

    // The current movie player, or null.
    MPMoviePlayerController* moviePlayer() const { return _moviePlayer.get(); }
    bool isFullScreen() const { return _fullscreen; }
    bool isKeepRatioEnabled() const { return _keepRatioEnabled; }
    engine::FloatRect requestedFrame() const;

private:
    void raise(int event);
    // Delivers the movie player's pending notifications; false when no
    // movie player is left after them.
    bool reportPending();

    int32_t _left = 0;
    int32_t _top = 0;
    int32_t _width = 0;
    int32_t _height = 0;
    bool _keepRatioEnabled = false;
    bool _fullscreen = false;
    // Where the view goes when full screen is left.
    engine::FloatRect _restoreRect;
    engine::VideoPlayer* _videoPlayer;
    std::unique_ptr<MPMoviePlayerController> _moviePlayer;
};
