// The engine's video player: one movie, from a game file or a remote URL,
// shown in a view over the GL view, driven by scripts (jsb.VideoPlayer). It
// keeps the URL, the visible and keep-aspect-ratio flags and one listener
// per play-event name, turns GL-view pixels into view points, and forwards
// everything else to its platform side (UIVideoViewWrapperIos.h), which
// reports play events back by number.
//
// A player is visible until setVisible(false), so one that was never hidden
// plays. Main thread only.
#pragma once

#include "base/Ref.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class UIVideoViewWrapperIos;

namespace engine {

class VideoPlayer : public Ref {
public:
    // Play-event numbers as the platform side raises them.
    enum class EventType {
        PLAYING = 0,
        PAUSED = 1,
        STOPPED = 2,
        COMPLETED = 3,
        META_LOADED = 4,
        CLICKED = 5,
        READY_TO_PLAY = 6,
    };

    VideoPlayer();
    ~VideoPlayer() override;

    // A text with "://" is a remote URL, kept as it is; anything else names
    // a game file, kept as its full path (empty when it is not found).
    virtual void setURL(const std::string& url);
    // Plays only once a URL was set and while visible; a name that names
    // no file fails as the play begins ("ended").
    virtual void play();
    virtual void pause();
    virtual void stop();
    virtual void seekTo(float seconds);
    virtual void setKeepAspectRatioEnabled(bool enabled);
    virtual bool isKeepAspectRatioEnabled() const;
    virtual void setFullScreenEnabled(bool enabled);
    // One listener per name: a later one replaces the earlier. An empty
    // listener is kept and never called.
    virtual void addEventListener(const std::string& name, const std::function<void()>& listener);
    // Runs the listener of the event's name (see eventName); nothing for
    // other numbers or without a listener.
    virtual void onPlayEvent(int event);
    virtual void setVisible(bool visible);
    // Pixels of the GL view, turned into points by its content scale.
    virtual void setFrame(float left, float top, float width, float height);

    // Seconds; -1 before a movie was set or while the position is unknown.
    float currentTime() const;
    // Seconds; -1 before a movie was set, 0 while unknown.
    float duration() const;

    // "play", "pause", "stoped", "ended", "loadedmetadata", "click",
    // "suspend" for 0 to 6; null for other numbers.
    static const char* eventName(int event);

    const std::string& url() const { return _videoURL; }
    // 0 a game file, 1 a remote URL.
    int32_t sourceKind() const { return _videoSource; }
    bool isVisible() const { return _visible; }
    UIVideoViewWrapperIos* wrapper() const { return _videoView.get(); }

private:
    bool _visible = true;
    bool _keepAspectRatioEnabled = false;
    std::string _videoURL;
    int32_t _videoSource = 0;
    // setURL was called (the URL may name nothing).
    bool _hasMovie = false;
    std::map<std::string, std::function<void()>> _eventCallback;
    std::unique_ptr<UIVideoViewWrapperIos> _videoView;
};

} // namespace engine
