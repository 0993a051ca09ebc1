// The headless movie player over GStreamer (see MPMoviePlayerController.h).
#include "platform/linux/MPMoviePlayerController.h"

#include "base/Log.h"
#include "base/Utils.h"
#include "base/Value.h"
#include "platform/linux/MovieSoundOutput.h"
#include "platform/linux/MovieVideoSink.h"
#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIView.h"

#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

const char* const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char* const MPMoviePlayerPlaybackStateDidChangeNotification = "MPMoviePlayerPlaybackStateDidChangeNotification";
const char* const MPMovieDurationAvailableNotification = "MPMovieDurationAvailableNotification";
const char* const MPMoviePlayerLoadStateDidChangeNotification = "MPMoviePlayerLoadStateDidChangeNotification";
const char* const MPMoviePlayerPlaybackDidFinishReasonUserInfoKey = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
const char* const MPMoviePlayerPlaybackErrorUserInfoKey = "error";
const char* const MPMoviePlayerPlaybackStateUserInfoKey = "playbackState";
const char* const MPMoviePlayerLoadStateUserInfoKey = "loadState";

namespace {

// The most a remote movie's progressive download keeps.
std::atomic<uint64_t>& downloadLimit()
{
    static std::atomic<uint64_t> bytes{MPMoviePlayerController::kDefaultDownloadLimit};
    return bytes;
}

// Seconds without a byte from a remote movie's server before it fails.
std::atomic<unsigned>& stallSeconds()
{
    static std::atomic<unsigned> seconds{MPMoviePlayerController::kDefaultStallSeconds};
    return seconds;
}

// Called on the control's thread as each seek is about to go to the pipeline.
std::mutex seekHookMutex;
std::function<void(GstElement*)>& seekHook()
{
    static auto* hook = new std::function<void(GstElement*)>();
    return *hook;
}

// Counts what a remote movie's source delivers: past the download limit
// (or announced past it) the stream ends with an error posted straight on
// the pipeline, and nothing more goes on.
struct DownloadGuard {
    uint64_t limit = 0;
    uint64_t received = 0;
    bool refused = false;

    static void add(GstElement* source)
    {
        // Files are read where they are: only downloads are bounded.
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(source), "location") ||
            !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "user-agent"))
            return;
        GstPad* pad = gst_element_get_static_pad(source, "src");
        if (!pad)
            return;
        auto* guard = new DownloadGuard();
        guard->limit = downloadLimit().load();
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &DownloadGuard::onData, guard, [](gpointer data) { delete static_cast<DownloadGuard*>(data); });
        gst_object_unref(pad);
    }

    static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto* guard = static_cast<DownloadGuard*>(data);
        if (guard->refused)
            return GST_PAD_PROBE_DROP;
        GstElement* source = GST_ELEMENT_CAST(GST_PAD_PARENT(pad));
        gint64 announced = -1;
        if (guard->received == 0 && source)
            gst_element_query_duration(source, GST_FORMAT_BYTES, &announced);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
            guard->received += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
            guard->received += gst_buffer_list_calculate_size(list);
        if (guard->received <= guard->limit && (announced < 0 || static_cast<uint64_t>(announced) <= guard->limit))
            return GST_PAD_PROBE_OK;
        guard->refused = true;
        GError* error = g_error_new(g_quark_from_static_string("movie-download"), 1,
                                    "the movie is larger than a download may hold (%llu bytes)",
                                    static_cast<unsigned long long>(guard->limit));
        GstObject* top = GST_OBJECT_CAST(source);
        while (top && GST_OBJECT_PARENT(top))
            top = GST_OBJECT_PARENT(top);
        if (source && top)
            gst_element_post_message(GST_ELEMENT_CAST(top), gst_message_new_error(GST_OBJECT_CAST(source), error, nullptr));
        g_error_free(error);
        return GST_PAD_PROBE_DROP;
    }
};

// playbin's flags (their type has no public header).
constexpr guint kPlayFlagText = 0x4;
constexpr guint kPlayFlagNativeVideo = 0x40;
constexpr guint kPlayFlagDownload = 0x80;
constexpr guint kPlayFlagDeinterlace = 0x200;
constexpr guint kPlayFlagSoftColorbalance = 0x400;

bool gstreamerReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        ready = gst_init_check(nullptr, nullptr, &error);
        if (!ready)
            engine::printLog("VideoPlayer: GStreamer cannot start: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
    });
    return ready;
}

// Other schemes would let a script reach whatever GIO or GStreamer can open
// (network shares, devices, other protocols).
bool isPlayableScheme(const std::string& url)
{
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme)
        return false;
    const std::string lower = engine::asciiLowercase(scheme);
    g_free(scheme);
    return lower == "file" || lower == "http" || lower == "https";
}

// A file URL must name a regular file (or nothing, which GStreamer reports):
// opening a FIFO would block the main thread inside the state change, and
// a device or a folder would be read as a movie.
bool isOpenableFile(const std::string& url)
{
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path)
        return true; // not a file URL
    struct stat info;
    bool openable = stat(path, &info) != 0 || S_ISREG(info.st_mode);
    g_free(path);
    return openable;
}

// The URL for log lines, without user name and password.
std::string printableURL(const std::string& url)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri)
        return url;
    gchar* text = g_uri_to_string_partial(uri, G_URI_HIDE_USERINFO);
    std::string result = text ? text : url;
    g_free(text);
    g_uri_unref(uri);
    return result;
}

GstClockTime toClockTime(double seconds)
{
    const double limit = static_cast<double>(std::numeric_limits<int64_t>::max() / GST_SECOND);
    if (!(seconds > 0))
        return 0;
    if (seconds >= limit)
        return static_cast<GstClockTime>(limit) * GST_SECOND;
    return static_cast<GstClockTime>(seconds * GST_SECOND);
}

} // namespace

namespace MPMovieURL {

// As the platform's URL parser: only the characters a URL may hold (the
// others, spaces and non-ASCII included, must come percent-encoded), and a
// well-formed absolute URL.
std::string URLWithString(const std::string& text)
{
    static const char allowed[] = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (g_ascii_isalnum(c) || (c != '\0' && std::strchr(allowed, c)))
            continue;
        if (c == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
            i += 2;
            continue;
        }
        return {};
    }
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr))
        return {};
    return text;
}

std::string fileURLWithPath(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    gchar* absolute = g_path_is_absolute(path.c_str()) ? g_strdup(path.c_str())
                                                       : g_canonicalize_filename(path.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    g_free(absolute);
    return result;
}

} // namespace MPMovieURL

// --- the view --------------------------------------------------------------------

// The view as a native view: its picture and its touches. It outlives the
// view while a touch is delivered (the tap may replace the movie player).
class MPMovieView::Content : public NativeViewContent {
public:
    explicit Content(MPMovieView* view) : _view(view) {}
    void detach() { _view = nullptr; }

    NativePicture currentPicture() override
    {
        return _view && _view->_pictureSource ? _view->_pictureSource() : NativePicture();
    }
    bool takesTouches() const override { return _view && _view->_userInteractionEnabled; }
    void touches(TouchPhase phase, const std::vector<UITouch>& touches) override
    {
        bool tapped = false;
        for (const UITouch& touch : touches) {
            if (phase == TouchPhase::Began) {
                _down.insert(touch.identity);
            } else if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
                const bool wasDown = _down.erase(touch.identity) > 0;
                tapped = tapped || (phase == TouchPhase::Ended && wasDown && _view && inside(touch));
            }
        }
        // The action may destroy the view: nothing here touches it after.
        if (tapped && _view)
            _view->tap();
    }

private:
    bool inside(const UITouch& touch) const
    {
        const engine::FloatRect& f = _view->_frame;
        return touch.x >= 0 && touch.y >= 0 && touch.x < f.width && touch.y < f.height;
    }

    MPMovieView* _view;
    std::set<uint64_t> _down;
};

MPMovieView::MPMovieView() : _content(std::make_shared<Content>(this)) {}

MPMovieView::~MPMovieView() { _content->detach(); }

void MPMovieView::setFrame(const engine::FloatRect& frame)
{
    _frame = frame;
    mirror();
}

void MPMovieView::setHidden(bool hidden)
{
    _hidden = hidden;
    mirror();
}

void MPMovieView::tap()
{
    if (_hidden || !_userInteractionEnabled || !_tapAction)
        return;
    // The action may replace the movie player and with it this view.
    std::function<void()> action = _tapAction;
    action();
}

void MPMovieView::addToSuperview(UIView* superview, const std::string& text)
{
    removeFromSuperview();
    if (!superview)
        return;
    UISubviewRecord record;
    record.kind = "video";
    record.frame = _frame;
    record.text = text;
    record.hidden = _hidden;
    record.content = _content;
    _tag = superview->addSubview(std::move(record));
    _superview = superview;
}

void MPMovieView::removeFromSuperview()
{
    if (_superview)
        _superview->removeSubview(_tag);
    forgetSuperview();
}

void MPMovieView::forgetSuperview()
{
    _superview = nullptr;
    _tag = 0;
}

void MPMovieView::mirror()
{
    if (!_superview)
        return;
    if (UISubviewRecord* record = _superview->subview(_tag)) {
        record->frame = _frame;
        record->hidden = _hidden;
    }
}

// --- the player --------------------------------------------------------------------

struct MPMoviePlayerController::Token {
    MPMoviePlayerController* owner = nullptr;
    // Seeks asked for (main thread) and seeks the pipeline has begun (the
    // control's thread); a bus message carries the second count of its
    // moment, so an end or preroll from before the latest seek asked for is
    // recognised, even while that seek still waits in the queue.
    std::atomic<unsigned> seeksAsked{0};
    std::atomic<unsigned> seeksBegun{0};
    // The sequence number of the latest seek begun (set before seeksBegun).
    // GStreamer numbers events and messages from one rising count, and a
    // pipeline's ASYNC_DONE is numbered when its preroll completes, before
    // the state change's waiters wake: an ASYNC_DONE numbered below the
    // seek's belongs to a state change that ended before it (a pause that
    // re-prerolled), however late it is posted, and must not end the seek.
    std::atomic<guint32> seekSeqnum{0};

    // On GStreamer's threads: hands the messages the player reads to the
    // main queue and drops every message from the bus. A handler that drops
    // a message owns it: each is unreffed here or by its main-queue task.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
    {
        std::shared_ptr<Token> token;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
        case GST_MESSAGE_BUFFERING:
            token = static_cast<std::weak_ptr<Token>*>(data)->lock();
            break;
        default:
            break;
        }
        if (!token) {
            gst_message_unref(message);
            return GST_BUS_DROP;
        }
        std::weak_ptr<Token> weak = token;
        const unsigned serial = token->seeksBegun.load();
        const bool beforeSeek = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE && serial != 0 &&
                                static_cast<gint32>(gst_message_get_seqnum(message) - token->seekSeqnum.load()) < 0;
        std::shared_ptr<GstMessage> held(message, [](GstMessage* m) { gst_message_unref(m); });
        RunLoop::main().dispatchAsync([weak, held, serial, beforeSeek] {
            std::shared_ptr<Token> alive = weak.lock();
            if (!alive || !alive->owner)
                return;
            GstMessageType type = GST_MESSAGE_TYPE(held.get());
            bool stale = serial != alive->seeksAsked.load() || beforeSeek;
            if (stale && (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ASYNC_DONE))
                return;
            alive->owner->handleBusMessage(held.get());
        });
        return GST_BUS_DROP;
    }

    static void freeHandlerData(gpointer data) { delete static_cast<std::weak_ptr<Token>*>(data); }
};

// Pipelines of players that went away and are not yet taken down, for
// waitForPipelinesGone.
struct PipelineCount {
    std::mutex mutex;
    std::condition_variable gone;
    int closing = 0;

    void add(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing += n;
        gone.notify_all();
    }
};

PipelineCount& pipelineCount()
{
    static PipelineCount* count = new PipelineCount(); // threads of the pool outlive statics
    return *count;
}

// The pipeline's state changes and seeks, run one at a time in the order
// asked on a thread of GStreamer's pool (gst_element_call_async), never on
// the main thread: a state change waits for the sinks, which may wait for a
// stream, a stalled server or a thread that waits for the clock. The last
// job takes the pipeline down; after it nothing is queued.
class MPMoviePlayerController::Control {
public:
    using Job = std::function<void(GstElement*)>;

    explicit Control(GstElement* pipeline) : _pipeline(pipeline)
    {
        static std::once_flag once;
        std::call_once(once, [] {
            // Pipelines still going down when the process ends would be cut
            // off half way (and reported as leaks).
            std::atexit([] { MPMoviePlayerController::waitForPipelinesGone(10); });
        });
    }

    // Main thread.
    void post(Job job)
    {
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_closed)
                return;
            _jobs.push_back(std::move(job));
            start = !_running;
            _running = true;
        }
        if (start)
            gst_element_call_async(_pipeline, &Control::run, new std::shared_ptr<Control>(_self.lock()),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<Control>*>(data); });
    }

    // Main thread: the pipeline goes to NULL once the job under way (if
    // any) is over, then `release` runs on the main queue with what must
    // outlive the streaming threads, and the pipeline goes. Jobs not begun
    // are dropped: they would only delay a pipeline going away.
    void close(std::function<void()> release)
    {
        pipelineCount().add(1);
        std::deque<Job> dropped;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            dropped.swap(_jobs);
        }
        post([release = std::move(release)](GstElement* pipeline) mutable {
            // Joins the streaming threads; no message is posted after it.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            if (GstBus* bus = gst_element_get_bus(pipeline)) {
                gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
                gst_object_unref(bus);
            }
            RunLoop::main().dispatchAsync(std::move(release));
            pipelineCount().add(-1);
        });
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
    }

    static std::shared_ptr<Control> make(GstElement* pipeline)
    {
        auto control = std::make_shared<Control>(pipeline);
        control->_self = control;
        return control;
    }

    ~Control() { gst_object_unref(_pipeline); }

private:
    static void run(GstElement* pipeline, gpointer data)
    {
        Control& self = **static_cast<std::shared_ptr<Control>*>(data);
        for (;;) {
            Job job;
            {
                std::lock_guard<std::mutex> lock(self._mutex);
                if (self._jobs.empty()) {
                    self._running = false;
                    return;
                }
                job = std::move(self._jobs.front());
                self._jobs.pop_front();
            }
            job(pipeline);
        }
    }

    GstElement* _pipeline;
    std::weak_ptr<Control> _self;
    std::mutex _mutex;
    std::deque<Job> _jobs;
    bool _running = false;
    bool _closed = false;
};

void MPMoviePlayerController::setStallSeconds(unsigned seconds) { stallSeconds() = std::max(1u, seconds); }

void MPMoviePlayerController::setDownloadLimit(uint64_t bytes) { downloadLimit() = std::max<uint64_t>(bytes, 1); }

void MPMoviePlayerController::setSeekHook(std::function<void(GstElement*)> hook)
{
    std::lock_guard<std::mutex> lock(seekHookMutex);
    seekHook() = std::move(hook);
}

bool MPMoviePlayerController::waitForPipelinesGone(double seconds)
{
    PipelineCount& count = pipelineCount();
    std::unique_lock<std::mutex> lock(count.mutex);
    return count.gone.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count.closing == 0; });
}

MPMoviePlayerController::MPMoviePlayerController() : _token(std::make_shared<Token>())
{
    _token->owner = this;
    _view.setPictureSource([this] { return currentPicture(); });
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    center.addObserver(this, UIApplicationDidEnterBackgroundNotification,
                       [this](const NSNotification&) { enterBackground(); });
    center.addObserver(this, UIApplicationWillEnterForegroundNotification,
                       [this](const NSNotification&) { enterForeground(); });
    _heldInBackground = UIApplication::sharedApplication().applicationState() == UIApplicationState::Background;
}

MPMoviePlayerController::~MPMoviePlayerController()
{
    NSNotificationCenter::defaultCenter().removeObserver(this);
    _token->owner = nullptr;
    destroyPipeline();
}

NativePicture MPMoviePlayerController::currentPicture() const
{
    if (!_videoSink)
        return NativePicture();
    double width = 0, height = 0;
    NativePicture picture = _videoSink->picture(&width, &height);
    const engine::FloatRect bounds(0, 0, _view.frame().width, _view.frame().height);
    switch (_scalingMode) {
    case MPMovieScalingModeAspectFit:
        picture.placement = NativeViews::aspectFit(width, height, bounds);
        break;
    case MPMovieScalingModeAspectFill:
        picture.placement = NativeViews::aspectFill(width, height, bounds);
        break;
    case MPMovieScalingModeNone:
        // The natural size, one pixel to a point, centred.
        picture.placement = engine::FloatRect(static_cast<float>((bounds.width - width) / 2),
                                              static_cast<float>((bounds.height - height) / 2),
                                              static_cast<float>(width), static_cast<float>(height));
        break;
    default:
        break; // fill: the whole view
    }
    return picture;
}

void MPMoviePlayerController::enterBackground()
{
    if (_heldInBackground)
        return;
    _heldInBackground = true;
    if (_playbackState == MPMoviePlaybackStatePlaying && !_failed)
        setPipelineState(GST_STATE_PAUSED);
}

void MPMoviePlayerController::enterForeground()
{
    if (!_heldInBackground)
        return;
    _heldInBackground = false;
    if (_playbackState == MPMoviePlaybackStatePlaying && !_failed && !_buffering && !_atEnd)
        setPipelineState(GST_STATE_PLAYING);
}

void MPMoviePlayerController::destroyPipeline()
{
    if (!_control)
        return;
    // The sound's probe and feeding thread are in the streaming threads'
    // way until those have stopped: it goes after them, on the main thread
    // (where its OpenAL names were made).
    std::shared_ptr<MovieSoundOutput> sound = std::move(_sound);
    _control->close([sound] {});
    _control.reset();
    _playbin = nullptr;
}

void MPMoviePlayerController::prepareToPlay()
{
    if (_prepared)
        return;
    _prepared = true;
    if (_contentURL.empty()) {
        if (_contentName.empty())
            failLater("no movie URL");
        else
            failLater(_sourceType == MPMovieSourceTypeStreaming ? "not a valid URL" : "file not found");
        return;
    }
    if (!isPlayableScheme(_contentURL)) {
        failLater("only file, http and https URLs are played");
        return;
    }
    if (!isOpenableFile(_contentURL)) {
        failLater("not a regular file");
        return;
    }
    if (!gstreamerReady()) {
        failLater("GStreamer is not available");
        return;
    }
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        failLater("the GStreamer element playbin is missing");
        return;
    }
    // A pipeline comes without a floating reference; take ownership of
    // exactly one reference either way (the control holds it).
    if (g_object_is_floating(playbin))
        gst_object_ref_sink(playbin);
    _playbin = playbin;
    _control = Control::make(playbin);

    // Frames to the view and sound to the game's audio device; what cannot
    // go there goes to a fake sink synced to the clock, so the movie still
    // takes its own time to play.
    _videoSink = std::make_unique<MovieVideoSink>();
    _sound = std::shared_ptr<MovieSoundOutput>(MovieSoundOutput::open());
    if (_sound && !_sound->start(_playbin))
        _sound.reset();
    GstElement* videoSink = _videoSink->element();
    GstElement* audioSink = _sound ? _sound->element() : nullptr;
    for (GstElement** sink : {&videoSink, &audioSink}) {
        if (*sink)
            continue;
        *sink = gst_element_factory_make("fakesink", nullptr);
        if (*sink)
            g_object_set(*sink, "sync", TRUE, "enable-last-sample", FALSE, nullptr);
    }
    g_object_set(_playbin, "uri", _contentURL.c_str(), nullptr);
    if (videoSink)
        g_object_set(_playbin, "video-sink", videoSink, nullptr);
    if (audioSink)
        g_object_set(_playbin, "audio-sink", audioSink, nullptr);
    // Progressive download: a remote movie is read from a temporary copy
    // while it arrives, so it has a duration and seeks like a file (Ogg read
    // straight from the network finds neither reliably). The video sink
    // converts the frames itself; subtitles, deinterlacing and colour
    // balance would only cost time.
    guint flags = 0;
    g_object_get(_playbin, "flags", &flags, nullptr);
    flags |= kPlayFlagDownload | kPlayFlagNativeVideo;
    flags &= ~(kPlayFlagText | kPlayFlagDeinterlace | kPlayFlagSoftColorbalance);
    g_object_set(_playbin, "flags", flags, nullptr);

    // A remote movie's copy (the whole movie: the download runs ahead of
    // playback) may hold at most downloadLimit() bytes: a larger one fails,
    // whatever the server announces or sends; a server that goes silent
    // fails the movie after stallSeconds without a byte.
    g_signal_connect(_playbin, "source-setup", G_CALLBACK(+[](GstElement*, GstElement* source, gpointer) {
                         DownloadGuard::add(source);
                         GObjectClass* type = G_OBJECT_GET_CLASS(source);
                         if (g_object_class_find_property(type, "timeout"))
                             g_object_set(source, "timeout", static_cast<guint>(stallSeconds().load()), nullptr);
                         if (g_object_class_find_property(type, "retries"))
                             g_object_set(source, "retries", 0, nullptr);
                     }),
                     nullptr);

    // Every video decoder the pipeline makes is watched for pictures too
    // large to show before it decodes anything.
    g_signal_connect(_playbin, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                         const gchar* klass = gst_element_get_metadata(element, GST_ELEMENT_METADATA_KLASS);
                         if (klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video"))
                             MovieVideoSink::guardDecoder(element);
                     }),
                     nullptr);

    GstBus* bus = gst_element_get_bus(_playbin);
    gst_bus_set_sync_handler(bus, &Token::onBusMessage, new std::weak_ptr<Token>(_token), &Token::freeHandlerData);
    gst_object_unref(bus);
    setPipelineState(GST_STATE_PAUSED);
}

void MPMoviePlayerController::play()
{
    prepareToPlay();
    if (_failed) {
        setPlaybackState(MPMoviePlaybackStatePaused);
        post(MPMoviePlayerPlaybackDidFinishNotification, MPMovieFinishReasonPlaybackError, _failure);
        return;
    }
    if (_atEnd) {
        _atEnd = false;
        seekPipeline(0.0);
    }
    if (!_buffering && !_heldInBackground)
        setPipelineState(GST_STATE_PLAYING);
    setPlaybackState(MPMoviePlaybackStatePlaying);
}

void MPMoviePlayerController::pause()
{
    if (!_failed)
        setPipelineState(GST_STATE_PAUSED);
    setPlaybackState(MPMoviePlaybackStatePaused);
}

void MPMoviePlayerController::stop()
{
    if (!_failed && _playbin) {
        setPipelineState(GST_STATE_PAUSED);
        _pendingSeek = false;
        if (_prerolled)
            seekPipeline(0.0);
    }
    _atEnd = false;
    setPlaybackState(MPMoviePlaybackStateStopped);
    post(MPMoviePlayerPlaybackDidFinishNotification, MPMovieFinishReasonPlaybackEnded);
}

double MPMoviePlayerController::currentPlaybackTime() const
{
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    if (_failed)
        return unknown;
    if (!_prerolled)
        return _pendingSeek ? _pendingSeekTarget : unknown;
    if (_atEnd)
        return _duration;
    if (_seeking)
        return _seekTarget;
    // The video sink answers by the clock; the sound's sink is not synced
    // and would answer with how far its decoder has got, so a movie without
    // pictures is where its sound is heard.
    const bool pictures = _naturalSize.width > 0 && _videoSink && _videoSink->element();
    if (!pictures && _sound) {
        const double heard = _sound->heardTime();
        if (heard >= 0)
            return heard;
    }
    GstElement* source = pictures ? _videoSink->element() : _playbin;
    gint64 position = 0;
    if (source && gst_element_query_position(source, GST_FORMAT_TIME, &position) && position >= 0)
        return static_cast<double>(position) / GST_SECOND;
    return unknown;
}

void MPMoviePlayerController::setCurrentPlaybackTime(double seconds)
{
    if (std::isnan(seconds) || _failed)
        return;
    if (seconds < 0)
        seconds = 0;
    if (_duration > 0 && seconds > _duration)
        seconds = _duration;
    if (!_prerolled) {
        _pendingSeek = true;
        _pendingSeekTarget = seconds;
        return;
    }
    _atEnd = false;
    seekPipeline(seconds);
}

void MPMoviePlayerController::seekPipeline(double seconds)
{
    if (!_control)
        return;
    const unsigned serial = ++_token->seeksAsked;
    _seeking = true;
    _seekTarget = seconds;
    std::weak_ptr<Token> weak = _token;
    std::shared_ptr<MovieSoundOutput> sound = _sound;
    const auto target = static_cast<gint64>(toClockTime(seconds));
    _control->post([weak, sound, serial, target](GstElement* pipeline) {
        // A state change still under way (a pause re-prerolling) ends with
        // an ASYNC_DONE of its own, which must not pass for the seek's:
        // let it finish first (for a while; this is not the main thread).
        gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
        // Accurate: a movie has few key frames, and a seek lands where asked.
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        GstEvent* seek =
            gst_event_new_seek(1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target, GST_SEEK_TYPE_NONE, -1);
        if (std::shared_ptr<Token> token = weak.lock()) {
            token->seekSeqnum = gst_event_get_seqnum(seek);
            token->seeksBegun = serial;
        }
        {
            std::lock_guard<std::mutex> lock(seekHookMutex);
            if (seekHook())
                seekHook()(pipeline);
        }
        const bool sought = gst_element_send_event(pipeline, seek);
        // After the seek: the flush has emptied the sink, and what the
        // feeding thread took before it is recognised as old.
        if (sound)
            sound->flush();
        if (!sought)
            RunLoop::main().dispatchAsync([weak, serial] {
                std::shared_ptr<Token> alive = weak.lock();
                if (alive && alive->owner && alive->seeksAsked.load() == serial)
                    alive->owner->_seeking = false;
            });
    });
}

void MPMoviePlayerController::setPipelineState(int state, bool soundFollows)
{
    if (!_control)
        return;
    std::shared_ptr<MovieSoundOutput> sound = soundFollows ? _sound : nullptr;
    _control->post([sound, state](GstElement* pipeline) {
        gst_element_set_state(pipeline, static_cast<GstState>(state));
        if (sound)
            sound->setPlaying(state == GST_STATE_PLAYING);
    });
}

void MPMoviePlayerController::handleBusMessage(GstMessage* message)
{
    if (_failed || !_playbin)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string reason = error && error->message ? error->message : "unknown error";
        g_clear_error(&error);
        fail(reason);
        break;
    }
    case GST_MESSAGE_EOS:
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(_playbin))
            break;
        _atEnd = true;
        _seeking = false;
        // The sound queued before the end is heard out.
        setPipelineState(GST_STATE_PAUSED, false);
        setPlaybackState(MPMoviePlaybackStatePaused);
        post(MPMoviePlayerPlaybackDidFinishNotification, MPMovieFinishReasonPlaybackEnded);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(_playbin))
            break;
        _seeking = false;
        if (!_prerolled)
            prerolled();
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        if (_prerolled)
            updateDuration();
        break;
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        bufferingChanged(percent);
        break;
    }
    default:
        break;
    }
}

void MPMoviePlayerController::prerolled()
{
    _prerolled = true;
    updateDuration();
    updateNaturalSize();
    if (_pendingSeek) {
        _pendingSeek = false;
        seekPipeline(_duration > 0 ? std::min(_pendingSeekTarget, _duration) : _pendingSeekTarget);
    }
    setLoadState(_buffering ? (MPMovieLoadStatePlayable | MPMovieLoadStateStalled) : MPMovieLoadStatePlayable);
}

void MPMoviePlayerController::updateDuration()
{
    gint64 nanoseconds = 0;
    if (!gst_element_query_duration(_playbin, GST_FORMAT_TIME, &nanoseconds) || nanoseconds <= 0)
        return;
    _duration = static_cast<double>(nanoseconds) / GST_SECOND;
    if (!_durationPosted) {
        _durationPosted = true;
        post(MPMovieDurationAvailableNotification);
    }
}

void MPMoviePlayerController::updateNaturalSize()
{
    GstPad* pad = nullptr;
    g_signal_emit_by_name(_playbin, "get-video-pad", 0, &pad);
    if (!pad)
        return;
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        const GstStructure* structure = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        gint width = 0, height = 0, parN = 1, parD = 1;
        if (structure && gst_structure_get_int(structure, "width", &width) &&
            gst_structure_get_int(structure, "height", &height) && width > 0 && height > 0) {
            if (!gst_structure_get_fraction(structure, "pixel-aspect-ratio", &parN, &parD) || parN <= 0 || parD <= 0)
                parN = parD = 1;
            _naturalSize.width = static_cast<double>(width) * parN / parD;
            _naturalSize.height = height;
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
}

void MPMoviePlayerController::bufferingChanged(int percent)
{
    // A stream short of data waits with the pipeline paused until its
    // buffer is full again; what was asked for (playbackState) stays.
    bool buffering = percent < 100;
    if (buffering == _buffering)
        return;
    _buffering = buffering;
    if (_playbackState == MPMoviePlaybackStatePlaying && !_heldInBackground)
        setPipelineState(buffering ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    if (_prerolled)
        setLoadState(buffering ? (MPMovieLoadStatePlayable | MPMovieLoadStateStalled) : MPMovieLoadStatePlayable);
}

void MPMoviePlayerController::fail(const std::string& reason)
{
    if (_failed)
        return;
    _failed = true;
    _failure = reason;
    const std::string& named = _contentURL.empty() ? _contentName : _contentURL;
    engine::printLog("VideoPlayer: cannot play %s: %s", printableURL(named).c_str(), reason.c_str());
    setPipelineState(GST_STATE_NULL);
    _buffering = false;
    _seeking = false;
    _pendingSeek = false;
    _atEnd = false;
    if (_playbackState != MPMoviePlaybackStateStopped)
        setPlaybackState(MPMoviePlaybackStatePaused);
    post(MPMoviePlayerPlaybackDidFinishNotification, MPMovieFinishReasonPlaybackError, reason);
}

void MPMoviePlayerController::failLater(const std::string& reason)
{
    std::weak_ptr<Token> weak = _token;
    RunLoop::main().dispatchAsync([weak, reason] {
        std::shared_ptr<Token> alive = weak.lock();
        if (alive && alive->owner)
            alive->owner->fail(reason);
    });
}

void MPMoviePlayerController::setPlaybackState(int state)
{
    if (state == _playbackState)
        return;
    _playbackState = state;
    post(MPMoviePlayerPlaybackStateDidChangeNotification);
}

void MPMoviePlayerController::setLoadState(int state)
{
    if (state == _loadState)
        return;
    _loadState = state;
    post(MPMoviePlayerLoadStateDidChangeNotification);
}

void MPMoviePlayerController::post(const char* name, int reason, const std::string& error)
{
    auto notification = std::make_shared<NSNotification>();
    notification->name = name;
    notification->object = _token;
    notification->userInfo[MPMoviePlayerPlaybackStateUserInfoKey] = engine::Value(_playbackState);
    notification->userInfo[MPMoviePlayerLoadStateUserInfoKey] = engine::Value(_loadState);
    if (reason >= 0)
        notification->userInfo[MPMoviePlayerPlaybackDidFinishReasonUserInfoKey] = engine::Value(reason);
    if (!error.empty())
        notification->userInfo[MPMoviePlayerPlaybackErrorUserInfoKey] = engine::Value(error);
    // Delivered from the main queue as the notification centre does, unless
    // an observer asks for it sooner (deliverPendingNotifications).
    const uint64_t serial = ++_postSerial;
    _outbox.push_back({serial, std::move(notification)});
    std::weak_ptr<Token> weak = _token;
    RunLoop::main().dispatchAsync([weak, serial] {
        std::shared_ptr<Token> alive = weak.lock();
        if (alive && alive->owner)
            alive->owner->deliverNotificationsUpTo(serial);
    });
}

void MPMoviePlayerController::deliverPendingNotifications() { deliverNotificationsUpTo(_postSerial); }

void MPMoviePlayerController::deliverNotificationsUpTo(uint64_t serial)
{
    // An observer may post, deliver or destroy this player: each
    // notification leaves the outbox before it is delivered, and nothing
    // of this object is touched after a delivery unless it still exists.
    std::weak_ptr<Token> weak = _token;
    while (!_outbox.empty() && _outbox.front().serial <= serial) {
        std::shared_ptr<NSNotification> notification = std::move(_outbox.front().notification);
        _outbox.pop_front();
        NSNotificationCenter::defaultCenter().postNotificationNow(*notification);
        std::shared_ptr<Token> alive = weak.lock();
        if (!alive || alive->owner != this)
            return;
    }
}
