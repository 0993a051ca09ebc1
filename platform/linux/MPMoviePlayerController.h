// The platform movie player for a headless host, over GStreamer: a `playbin`
// that really opens a movie (local file or http/https URL), prerolls,
// reports its duration and natural size, plays at clock speed, pauses,
// seeks and reaches its end. Its frames go to its view (MovieVideoSink.h),
// a native view over the GL view (NativeViewLayer.h) that shows the latest
// frame at its frame, scaled by the scaling mode; its sound goes to the
// runtime's OpenAL device (MovieSoundOutput.h), or nowhere (a fake sink on
// the clock) when no device is usable. While the application is in the
// background the movie holds where it is (its playback state unchanged) and
// goes on when it comes back.
//
// Playback and load states and the notifications follow the platform's
// movie player:
// - playbackState is what was last asked for (play: playing at once, before
//   the pipeline runs); the end of the movie leaves it paused at the end.
// - loadState: unknown until the movie has prerolled, then playable; a
//   stream that runs short of data adds stalled until its buffer is full
//   again (the pipeline waits meanwhile). "Playthrough OK" is never given.
// - Notifications go through the default notification centre with this
//   player's identity() as their object: the state and load-state changes
//   when they change, the duration once it is first known, and the finish
//   at the end of the movie (reason 0), after stop (reason 0, state
//   stopped) and when the movie cannot be played (reason 1, with the reason
//   text under "error"). A player that cannot play answers every later play
//   with that failure again.
// - Only file, http and https URLs are opened, and a file URL only when it
//   names a regular file; anything else is a failure.
//   Remote movies are downloaded progressively (into a temporary file in the
//   user's cache folder, removed when the pipeline stops), so they know their
//   duration and seek as files. A movie larger than kDefaultDownloadLimit
//   (announced or received) and a server that sends nothing for
//   kDefaultStallSeconds fail the movie.
//
// GStreamer's bus messages are handed from its threads to the main queue
// (RunLoop::dispatchAsync); everything else, and every notification, happens
// on the main thread. The pipeline's state changes and seeks are queued and
// carried out in order on a thread of GStreamer's pool: no call waits for
// the pipeline (a state change can take as long as a stream or a sink
// makes it), and the player's states change at once. Main thread only.
#pragma once

#include "base/Types.h"
#include "platform/linux/NativeViewLayer.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

class MovieSoundOutput;
class MovieVideoSink;
class UIView;
struct NSNotification;

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

extern const char* const MPMoviePlayerPlaybackDidFinishNotification;
extern const char* const MPMoviePlayerPlaybackStateDidChangeNotification;
extern const char* const MPMovieDurationAvailableNotification;
extern const char* const MPMoviePlayerLoadStateDidChangeNotification;
// User-info keys of the finish notification.
extern const char* const MPMoviePlayerPlaybackDidFinishReasonUserInfoKey;
extern const char* const MPMoviePlayerPlaybackErrorUserInfoKey;
// Every notification also carries the player's playback and load states as
// they were when it was posted: it is delivered later, when the states may
// have moved on (the platform's observers run inside the post).
extern const char* const MPMoviePlayerPlaybackStateUserInfoKey;
extern const char* const MPMoviePlayerLoadStateUserInfoKey;

enum MPMoviePlaybackState {
    MPMoviePlaybackStateStopped = 0,
    MPMoviePlaybackStatePlaying = 1,
    MPMoviePlaybackStatePaused = 2,
    MPMoviePlaybackStateInterrupted = 3,
    MPMoviePlaybackStateSeekingForward = 4,
    MPMoviePlaybackStateSeekingBackward = 5,
};

enum MPMovieLoadState {
    MPMovieLoadStateUnknown = 0,
    MPMovieLoadStatePlayable = 1,
    MPMovieLoadStatePlaythroughOK = 2,
    MPMovieLoadStateStalled = 4,
};

enum MPMovieSourceType {
    MPMovieSourceTypeUnknown = 0,
    MPMovieSourceTypeFile = 1,
    MPMovieSourceTypeStreaming = 2,
};

enum MPMovieScalingMode {
    MPMovieScalingModeNone = 0,
    MPMovieScalingModeAspectFit = 1,
    MPMovieScalingModeAspectFill = 2,
    MPMovieScalingModeFill = 3,
};

// A size in pixels (the platform's CGSize).
struct MPMovieSize {
    double width = 0;
    double height = 0;
};

enum MPMovieFinishReason {
    MPMovieFinishReasonPlaybackEnded = 0,
    MPMovieFinishReasonPlaybackError = 1,
    MPMovieFinishReasonUserExited = 2,
};

// The URL a movie player is given, as text; empty stands for no URL (what
// the platform's URL constructors answer for text that is not one).
namespace MPMovieURL {
// The text itself when it is a well-formed absolute URL, else empty.
std::string URLWithString(const std::string& text);
// A file URL of the path (relative paths from the working folder), or
// empty for an empty path.
std::string fileURLWithPath(const std::string& path);
} // namespace MPMovieURL

// The movie player's view: its frame in points in its superview, whether
// it is hidden, and a single-tap action. While attached it is one subview
// record (kind "video", text the movie's URL) of its superview, which must
// outlive the attachment (its owner detaches it); the record's content draws
// the picture its movie player gives and takes the touches that begin on it:
// a touch that begins and ends inside the view while it is visible and
// interactive is a tap (one per event). A view that is not interactive lets
// touches through to the game.
class MPMovieView {
public:
    MPMovieView();
    ~MPMovieView();
    MPMovieView(const MPMovieView&) = delete;
    MPMovieView& operator=(const MPMovieView&) = delete;

    const engine::FloatRect& frame() const { return _frame; }
    void setFrame(const engine::FloatRect& frame);
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden);
    bool isUserInteractionEnabled() const { return _userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { _userInteractionEnabled = enabled; }

    // The tap recognizer's action; tap() is a single tap on the view (the
    // view's touches call it). Nothing happens while hidden or not
    // interactive.
    void setTapAction(std::function<void()> action) { _tapAction = std::move(action); }
    void tap();
    // What the view shows (placement in the view's own coordinates).
    void setPictureSource(std::function<NativePicture()> source) { _pictureSource = std::move(source); }

    void addToSuperview(UIView* superview, const std::string& text);
    void removeFromSuperview();
    // Drops the attachment without touching the superview (gone already).
    void forgetSuperview();
    UIView* superview() const { return _superview; }
    // The record's tag in the superview (0 while detached).
    int tag() const { return _tag; }

private:
    class Content;
    void mirror();

    engine::FloatRect _frame;
    bool _hidden = false;
    bool _userInteractionEnabled = false;
    std::function<void()> _tapAction;
    std::function<NativePicture()> _pictureSource;
    std::shared_ptr<Content> _content;
    UIView* _superview = nullptr;
    int _tag = 0;
};

class MPMoviePlayerController {
public:
    MPMoviePlayerController();
    ~MPMoviePlayerController();
    MPMoviePlayerController(const MPMoviePlayerController&) = delete;
    MPMoviePlayerController& operator=(const MPMoviePlayerController&) = delete;

    // The object of this player's notifications (see NSNotificationCenter.h).
    const void* identity() const { return _token.get(); }

    void setMovieSourceType(int type) { _sourceType = type; }
    int movieSourceType() const { return _sourceType; }
    // The movie's URL (MPMovieURL); taken by the next prepareToPlay.
    void setContentURL(const std::string& url) { _contentURL = url; }
    const std::string& contentURL() const { return _contentURL; }
    // The movie as the game named it (a file name, a URL as it was given):
    // the log names it when it gave no content URL (a file name no search
    // path holds, a text that is not a URL).
    void setContentName(const std::string& name) { _contentName = name; }

    // Opens the movie and prerolls it (once; play does it when needed).
    void prepareToPlay();
    void play();
    void pause();
    // Pauses, goes back to the start and reports the state stopped.
    void stop();

    // Seconds from the start: NaN until the movie has prerolled (or the
    // target of a seek asked for before), the duration at the end.
    double currentPlaybackTime() const;
    // Seeks (clamped to the movie; NaN ignored); before the preroll the
    // seek waits for it.
    void setCurrentPlaybackTime(double seconds);
    // Seconds; 0 while unknown.
    double duration() const { return _duration; }
    // Pixels of the first video stream (pixel aspect applied); 0 x 0 while
    // unknown or without video.
    MPMovieSize naturalSize() const { return _naturalSize; }

    int playbackState() const { return _playbackState; }
    int loadState() const { return _loadState; }

    void setScalingMode(int mode) { _scalingMode = mode; }
    int scalingMode() const { return _scalingMode; }
    void setControlStyle(int style) { _controlStyle = style; }
    int controlStyle() const { return _controlStyle; }
    void setAllowsAirPlay(bool allows) { _allowsAirPlay = allows; }
    bool allowsAirPlay() const { return _allowsAirPlay; }

    MPMovieView& view() { return _view; }
    const MPMovieView& view() const { return _view; }
    // The playbin, null before prepareToPlay and when none could be made.
    GstElement* pipeline() const { return _playbin; }
    // The current frame placed in the view by the scaling mode (empty
    // before the first frame).
    NativePicture currentPicture() const;
    // Where the picture and the sound go (null before prepareToPlay; the
    // sound also without a usable audio device).
    const MovieVideoSink* videoSink() const { return _videoSink.get(); }
    const MovieSoundOutput* soundOutput() const { return _sound.get(); }
    // Whether the application's background holds the movie now.
    bool isHeldInBackground() const { return _heldInBackground; }

    // Delivers now, in the order they were posted, this player's
    // notifications that have not reached their observers yet (their queued
    // delivery then does nothing): an observer about to report something of
    // its own reports what came before it first.
    void deliverPendingNotifications();

    // A remote movie whose server sends nothing for this long fails (its
    // finish notification with the error); for players made after the call.
    static constexpr unsigned kDefaultStallSeconds = 15;
    static void setStallSeconds(unsigned seconds);
    // The largest remote movie its progressive download takes (as much as
    // a download into memory may hold); for players made after the call.
    static constexpr uint64_t kDefaultDownloadLimit = 512ull * 1024 * 1024;
    static void setDownloadLimit(uint64_t bytes);
    // For tests: called on the pipeline's control thread each time a seek
    // has begun (position queries still answer where it was asked to go)
    // and is about to reach the pipeline; an empty hook removes it.
    static void setSeekHook(std::function<void(GstElement*)> hook);

    // Waits (at most `seconds`) until every pipeline of every player that
    // went away has been taken down; true when none is left.
    static bool waitForPipelinesGone(double seconds);

private:
    // Shared with the bus handler and the notifications; cleared when the
    // player goes, so late bus messages find no player.
    struct Token;
    // The queue of the pipeline's state changes and seeks.
    class Control;

    void handleBusMessage(GstMessage* message);
    void prerolled();
    void updateDuration();
    void updateNaturalSize();
    void bufferingChanged(int percent);
    void fail(const std::string& reason);
    void failLater(const std::string& reason);
    void seekPipeline(double seconds);
    // Sets the pipeline's state; the sound plays exactly while the
    // pipeline does, except that at the end what is queued plays out.
    void setPipelineState(int state, bool soundFollows = true);
    void enterBackground();
    void enterForeground();
    void setPlaybackState(int state);
    void setLoadState(int state);
    void post(const char* name, int reason = -1, const std::string& error = std::string());
    // Delivers the outbox up to and including `serial`.
    void deliverNotificationsUpTo(uint64_t serial);
    void destroyPipeline();

    std::shared_ptr<Token> _token;
    std::shared_ptr<Control> _control;
    MPMovieView _view;
    std::string _contentURL;
    std::string _contentName;
    int _sourceType = MPMovieSourceTypeUnknown;
    int _scalingMode = MPMovieScalingModeAspectFit;
    int _controlStyle = 1;
    bool _allowsAirPlay = true;

    GstElement* _playbin = nullptr;
    std::unique_ptr<MovieVideoSink> _videoSink;
    std::shared_ptr<MovieSoundOutput> _sound;
    bool _heldInBackground = false;
    bool _prepared = false;
    bool _prerolled = false;
    bool _failed = false;
    std::string _failure;
    bool _atEnd = false;
    bool _buffering = false;
    bool _durationPosted = false;
    bool _seeking = false;
    double _seekTarget = 0.0;
    bool _pendingSeek = false;
    double _pendingSeekTarget = 0.0;

    int _playbackState = MPMoviePlaybackStateStopped;
    int _loadState = MPMovieLoadStateUnknown;
    double _duration = 0.0;
    MPMovieSize _naturalSize;

    // Notifications posted and not yet delivered, oldest first.
    struct Outgoing {
        uint64_t serial = 0;
        std::shared_ptr<NSNotification> notification;
    };
    std::deque<Outgoing> _outbox;
    uint64_t _postSerial = 0;
};
