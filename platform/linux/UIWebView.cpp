// The platform's web view over the web helper (see UIWebView.h).
#include "platform/linux/UIWebView.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/Log.h"
#include "platform/linux/NativeViewLayer.h"
#include "platform/linux/UIView.h"

using webhelper::Message;

namespace {

// A scheme opens with a letter; `first` picks that stricter rule, later characters may also be
// digits, '+', '-' or '.'.
bool isSchemeChar(char c, bool first)
{
    // The cast to unsigned char keeps bytes above 127 from reaching the ctype functions as
    // negative values, which is undefined.
    return std::isalpha(static_cast<unsigned char>(c)) ||
           (!first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
}

// Pages render at the screen's scale up to 2: beyond that WebKit's cost per
// frame grows several times over for little a player can see.
constexpr float kMaxRenderScale = 2.0f;

} // namespace

// The helper's shared frame buffer of this view, mapped read-only.
struct UIWebView::SharedFrames {
    // Frame messages carry the generation of the buffer they were drawn in; one that no longer
    // matches belongs to a buffer already replaced.
    uint32_t generation = 0;
    uint32_t width = 0, height = 0, stride = 0;
    const uint8_t* map = nullptr;
    // Two frames of stride times height, the length mapped and later unmapped.
    size_t bytes = 0;
    int slot = -1; // the slot of the frame shown, -1 before the first
    bool opaque = false;

    // The mapping lives as long as this object, which the view and the pictures it hands out share
    // through their pointers to it.
    ~SharedFrames()
    {
        if (map)
            munmap(const_cast<uint8_t*>(map), bytes);
    }
};

// The view as the native view layer sees it: the page's latest frame, and
// touches in the view's points (each finger gets a small id of its own).
class UIWebView::Content : public NativeViewContent {
public:
    // A raw pointer back to the view; the view's destructor calls detach, so content still held
    // elsewhere answers no picture and drops touches afterwards.
    explicit Content(UIWebView* view) : _view(view) {}
    void detach() { _view = nullptr; }

    // Empty before the first frame or once detached; otherwise the pixels point into the shared
    // mapping, and owner is set to the buffer they lie in.
    NativePicture currentPicture() override
    {
        NativePicture picture;
        FramePixels frame;
        if (!_view || !_view->currentFrame(&frame))
            return picture;
        picture.format = NativePicture::Format::BGRAPremultiplied;
        picture.width = frame.width;
        picture.height = frame.height;
        picture.stride = static_cast<size_t>(frame.stride);
        picture.pixels = frame.bgra;
        picture.owner = _view->_frames;
        // The serial rises with each frame, so the layer can tell a new frame from one it already
        // drew.
        picture.serial = _view->_frameSerial;
        picture.opaque = frame.opaque;
        return picture;
    }

    // Platform identities are 64-bit; the page gets small ids handed out on Began. A touch whose
    // Began was not seen here is skipped. Example: the first finger gets 1, the second 2; after
    // 65535 the mask wraps the next id to 0.
    void touches(TouchPhase phase, const std::vector<UITouch>& touches) override
    {
        for (const UITouch& touch : touches) {
            if (!_view)
                return;
            auto it = _ids.find(touch.identity);
            if (phase == TouchPhase::Began && it == _ids.end())
                it = _ids.emplace(touch.identity, _nextId++ & 0xffff).first;
            if (it == _ids.end())
                continue;
            const int id = it->second;
            // The id is forgotten before forwarding, but the final phase still carries it to the
            // page.
            if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled)
                _ids.erase(it);
            _view->touch(phaseOf(phase), id, touch.x, touch.y);
        }
    }

private:
    // Cancelled, and any value outside the four, reach the helper as Cancelled.
    static webhelper::TouchPhase phaseOf(TouchPhase phase)
    {
        switch (phase) {
        case TouchPhase::Began:
            return webhelper::TouchPhase::Began;
        case TouchPhase::Moved:
            return webhelper::TouchPhase::Moved;
        case TouchPhase::Ended:
            return webhelper::TouchPhase::Ended;
        case TouchPhase::Cancelled:
            break;
        }
        return webhelper::TouchPhase::Cancelled;
    }

    UIWebView* _view;
    std::map<uint64_t, int> _ids;
    int _nextId = 1;
};

NSURL NSURL::URLWithString(const std::string& text)
{
    NSURL url;
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text.find('\0') != std::string::npos)
        return url;
    for (size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(text[i], i == 0))
            return url;
    url.absoluteString = text;
    url.scheme = text.substr(0, colon);
    return url;
}

NSURL NSURL::fileURLWithPath(const std::string& path)
{
    std::string escaped;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string::npos) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    NSURL url;
    url.absoluteString = "file://" + escaped;
    url.scheme = "file";
    return url;
}

UIWebView::UIWebView() : _content(std::make_shared<Content>(this)), _alive(std::make_shared<bool>(true)) {}

// The flag is cleared first, so code unwinding from a delegate call that deleted the view sees it;
// the content is detached before the helper view and the subview record go.
UIWebView::~UIWebView()
{
    *_alive = false;
    _content->detach();
    if (_remote)
        WebHelper::shared().detach(_remote);
    removeFromSuperview();
}

// Example: a superview factor of 3 renders at 2, 1.5 stays 1.5, 0.5 rises to 1; without a
// superview the main screen's scale is used.
float UIWebView::renderScale() const
{
    const float scale = _superview ? _superview->contentScaleFactor() : UIScreen::mainScreen().scale();
    return std::max(1.0f, std::min(scale, kMaxRenderScale));
}

// An existing remote is kept. The helper view is made with the current size, scale and visibility,
// so only page fitting needs sending after it.
bool UIWebView::makeLive()
{
    if (_remote)
        return true;
    _remote = WebHelper::shared().attach(this, _frame.width, _frame.height, renderScale(), !_hidden);
    if (!_remote)
        return false;
    if (_scalesPageToFit)
        send(Message::SetScalesPageToFit, webhelper::Writer().u8(1));
    return true;
}

// Before the view is live messages are dropped: setters only record their values, and makeLive
// carries them over.
void UIWebView::send(Message type, const webhelper::Writer& payload)
{
    if (_remote)
        WebHelper::shared().send(_remote, type, payload);
}

// Unlike UIView::setFrame, every call resends size and scale, a mere move too, and updates the
// record.
void UIWebView::setFrame(const engine::FloatRect& frame)
{
    _frame = frame;
    send(Message::SetSize, webhelper::Writer().f32(frame.width).f32(frame.height).f32(renderScale()));
    syncRecord();
}

void UIWebView::setHidden(bool hidden)
{
    _hidden = hidden;
    send(Message::SetVisible, webhelper::Writer().u8(hidden ? 0 : 1));
    syncRecord();
}

void UIWebView::setScalesPageToFit(bool fit)
{
    _scalesPageToFit = fit;
    send(Message::SetScalesPageToFit, webhelper::Writer().u8(fit ? 1 : 0));
}

// Placing again moves the view: the old record goes first; a null view only removes it. The record
// holds the content weakly.
void UIWebView::addToSuperview(UIView* view)
{
    removeFromSuperview();
    if (!view)
        return;
    UISubviewRecord record;
    record.kind = "webView";
    record.content = _content;
    _superview = view;
    _recordTag = view->addSubview(record);
    syncRecord();
}

// Tag 0 is never assigned by addSubview, so a cleared tag matches no record.
void UIWebView::removeFromSuperview()
{
    if (_superview)
        _superview->removeSubview(_recordTag);
    _superview = nullptr;
    _recordTag = 0;
}

// The record's text is the committed page's URL, not that of a load under way.
void UIWebView::syncRecord()
{
    if (!_superview)
        return;
    if (UISubviewRecord* record = _superview->subview(_recordTag)) {
        record->frame = _frame;
        record->hidden = _hidden;
        record->text = _request.URL.absoluteString;
    }
}

// Without a delegate every URL is allowed. The delegate may delete the view inside the call, so
// callers read their copy of the alive flag afterwards.
bool UIWebView::decide(const NSURL& url)
{
    return !_delegate || _delegate->shouldStartLoadWithRequest(this, NSURLRequest{url});
}

// Loading ends even when no delegate listens; an empty url leaves the error without a failing URL.
void UIWebView::fail(const std::string& url, int code, const std::string& description)
{
    _loading = false;
    if (!_delegate)
        return;
    NSError error;
    error.code = code;
    error.localizedDescription = description;
    error.hasFailingURLString = !url.empty();
    error.failingURLString = url;
    _delegate->didFailLoadWithError(this, error);
}

void UIWebView::loadRequest(const NSURLRequest& request)
{
    // A request without a URL goes nowhere and says nothing.
    if (request.URL.isNil())
        return;
    // The local copy keeps the flag readable if the delegate deletes the view during decide.
    std::shared_ptr<bool> alive = _alive;
    if (!decide(request.URL) || !*alive)
        return;
    // The page limit also bounds a URL; the failing URL reported is cut to its first 256 bytes.
    if (request.URL.absoluteString.size() > webhelper::kMaxPageBytes) {
        fail(request.URL.absoluteString.substr(0, 256), NSURLErrorUnsupportedURL, "the URL is too long");
        return;
    }
    if (!makeLive()) {
        fail(request.URL.absoluteString, NSURLErrorNetworkConnectionLost, "no page can be opened now");
        return;
    }
    _loading = true;
    // Kept so that a helper ending during the load can name the page that failed.
    _loadingURL = request.URL.absoluteString;
    send(Message::LoadURL, webhelper::Writer().str(request.URL.absoluteString));
}

// A base URL is a bare absolute path (or empty); WebKit wants a URL, so
// the page gets a file: one and is reported with the path it was given.
void UIWebView::startInline(const NSURL& baseURL)
{
    _inlineBaseShown = baseURL.absoluteString;
    _inlineBaseWebKit = baseURL.absoluteString.empty()                      ? std::string("about:blank")
                        : !NSURL::URLWithString(baseURL.absoluteString).isNil() ? baseURL.absoluteString
                                                                              : "file://" + baseURL.absoluteString;
    _loading = true;
    _loadingURL = _inlineBaseShown;
}

// What a page given as text or bytes goes through before it is sent: the
// delegate's decision, the size limit and a live helper. False when the page
// is not to be sent (a refusal has then been reported).
bool UIWebView::beginInline(const NSURL& baseURL, size_t pageBytes, bool emptyRefused)
{
    // The delegate is asked with the base URL, which may be nil.
    std::shared_ptr<bool> alive = _alive;
    if (!decide(baseURL) || !*alive)
        return false;
    // WebKit loads no bytes as nothing at all: neither a finish nor a
    // failure would ever come.
    if (emptyRefused && pageBytes == 0) {
        engine::printLog("web view: a page of no bytes is not loaded");
        fail(baseURL.absoluteString, NSURLErrorZeroByteResource, "the page has no bytes");
        return false;
    }
    if (pageBytes > webhelper::kMaxPageBytes) {
        engine::printLog("web view: a page of more than %u MiB is not loaded", webhelper::kMaxPageBytes >> 20);
        fail(baseURL.absoluteString, NSURLErrorUnknown, "the page is larger than a web view takes");
        return false;
    }
    if (!makeLive()) {
        fail(baseURL.absoluteString, NSURLErrorNetworkConnectionLost, "no page can be opened now");
        return false;
    }
    startInline(baseURL);
    return true;
}

void UIWebView::loadHTMLString(const std::string& html, const NSURL& baseURL)
{
    // An empty string passes here; only loadData refuses a page of no bytes.
    if (beginInline(baseURL, html.size()))
        send(Message::LoadHTML, webhelper::Writer().str(html).str(_inlineBaseWebKit));
}

void UIWebView::loadData(const std::string& bytes, const std::string& mimeType, const std::string& encodingName,
                         const NSURL& baseURL)
{
    if (beginInline(baseURL, bytes.size(), true))
        send(Message::LoadBytes,
             webhelper::Writer().str(bytes).str(mimeType).str(encodingName).str(_inlineBaseWebKit));
}

// Only a recorded load is stopped; no delegate call follows.
void UIWebView::stopLoading()
{
    if (!_loading)
        return;
    _loading = false;
    send(Message::StopLoading);
}

// reload does not make the view live: before that, send drops it.
void UIWebView::reload()
{
    send(Message::Reload);
}

void UIWebView::goBack()
{
    // Both flags stay false until the helper sends History, so nothing is sent before then.
    if (_canGoBack)
        send(Message::GoBack);
}

void UIWebView::goForward()
{
    if (_canGoForward)
        send(Message::GoForward);
}

void UIWebView::refusePage(const NSURL& baseURL)
{
    // As a page one byte over the limit.
    beginInline(baseURL, size_t(webhelper::kMaxPageBytes) + 1);
}

void UIWebView::refuseScript(const EvaluationCompletion& completion)
{
    engine::printLog("web view: a script of more than %u MiB is not run", webhelper::kMaxPageBytes >> 20);
    if (completion)
        completion(false, std::string());
}

void UIWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion)
{
    // (No message that large crosses to the helper.)
    if (script.size() > webhelper::kMaxPageBytes) {
        refuseScript(completion);
        return;
    }
    if (!makeLive()) {
        if (completion)
            completion(false, std::string());
        return;
    }
    // Ids start at 1 and rise; a call without completion gets no entry, so its result is ignored.
    const uint32_t request = ++_nextEvaluation;
    if (completion)
        _evaluations[request] = std::move(completion);
    send(Message::Evaluate, webhelper::Writer().u32(request).str(script));
}

bool UIWebView::currentFrame(FramePixels* out) const
{
    if (!_frames || !_frames->map || _frames->slot < 0)
        return false;
    // The map holds two frames back to back. Example: stride 4000, height 300, slot 1 starts
    // 1,200,000 bytes in.
    out->bgra = _frames->map + size_t(_frames->slot) * _frames->stride * _frames->height;
    out->width = static_cast<int>(_frames->width);
    out->height = static_cast<int>(_frames->height);
    out->stride = static_cast<int>(_frames->stride);
    out->opaque = _frames->opaque;
    return true;
}

void UIWebView::touch(webhelper::TouchPhase phase, int id, float x, float y)
{
    send(Message::Touch, webhelper::Writer().u32(static_cast<uint32_t>(phase)).i32(id).f32(x).f32(y));
}

std::string UIWebView::shown(const std::string& url) const
{
    // Only WebKit's own base URL of an inline page is mapped back to what the caller gave; every
    // other URL passes unchanged.
    return !_inlineBaseWebKit.empty() && url == _inlineBaseWebKit ? _inlineBaseShown : url;
}

// Each case reads its fields, then complete() confirms the payload held them all; false marks a
// malformed message. Unknown types are accepted and ignored.
bool UIWebView::helperMessage(webhelper::Incoming& message, webhelper::Reader& r)
{
    std::shared_ptr<bool> alive = _alive;
    switch (message.type) {
    case Message::Decide: {
        const uint32_t decision = r.u32();
        const std::string url = r.str();
        if (!r.complete())
            return false;
        // Read before asking, since the delegate may delete the view and no member can be read
        // after.
        const uint32_t remote = _remote;
        const bool allow = decide(NSURL::URLWithString(shown(url)));
        // A view that went meanwhile sends nothing: the helper dropped the
        // question with the view.
        WebHelper::shared().send(remote, Message::Decision, webhelper::Writer().u32(decision).u8(allow ? 1 : 0));
        // WebKit's load of the inline base is already marked loading by startInline.
        if (*alive && allow && url != _inlineBaseWebKit) {
            _loading = true;
            _loadingURL = shown(url);
        }
        return true;
    }
    // A commit updates the request and record only; loading and the delegate wait for Finished.
    case Message::Committed: {
        const std::string url = r.str();
        if (!r.complete())
            return false;
        _request.URL = NSURL::URLWithString(shown(url));
        syncRecord();
        return true;
    }
    case Message::Finished: {
        const std::string url = r.str();
        if (!r.complete())
            return false;
        _loading = false;
        _request.URL = NSURL::URLWithString(shown(url));
        if (_request.URL.isNil())
            _request.URL.absoluteString = shown(url); // a bare base path
        syncRecord();
        // The delegate goes last: it may delete the view, and nothing after touches a member.
        if (_delegate)
            _delegate->webViewDidFinishLoad(this);
        return true;
    }
    case Message::Failed: {
        const std::string url = r.str();
        const int32_t code = r.i32();
        const std::string description = r.str();
        if (!r.complete())
            return false;
        fail(shown(url), code, description);
        return true;
    }
    case Message::History: {
        const bool back = r.u8() != 0, forward = r.u8() != 0;
        if (!r.complete())
            return false;
        _canGoBack = back;
        _canGoForward = forward;
        return true;
    }
    case Message::EvalResult: {
        const uint32_t request = r.u32();
        const bool ok = r.u8() != 0;
        const std::string text = r.str();
        if (!r.complete())
            return false;
        // Unknown or already answered ids are ignored. The entry is moved out and erased before
        // the call, as the completion may start another evaluation or delete the view.
        auto it = _evaluations.find(request);
        if (it != _evaluations.end()) {
            EvaluationCompletion completion = std::move(it->second);
            _evaluations.erase(it);
            completion(ok, text);
        }
        return true;
    }
    case Message::FrameBuffer: {
        const uint32_t generation = r.u32(), width = r.u32(), height = r.u32(), stride = r.u32();
        // takeFd hands over the descriptor: every path closes it, on rejection or right after
        // mmap, as the mapping outlives it.
        const int fd = message.takeFd();
        struct stat info;
        // Example: width 100, height 50, stride 400 needs a file of at least 40,000 bytes. The
        // shrink seal keeps the file from getting shorter than the mapping, which would fault on
        // reading.
        const bool valid = r.complete() && fd >= 0 && width > 0 && height > 0 && width <= webhelper::kMaxFrameSide &&
                           height <= webhelper::kMaxFrameSide && stride >= width * 4 && stride <= width * 4 + 64 &&
                           fstat(fd, &info) == 0 &&
                           static_cast<uint64_t>(info.st_size) >= uint64_t(stride) * height * 2 &&
                           (fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) != 0;
        if (!valid) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        // Its slot starts at -1, so nothing shows until the first Frame of this generation.
        auto frames = std::make_shared<SharedFrames>();
        frames->bytes = size_t(stride) * height * 2;
        void* map = mmap(nullptr, frames->bytes, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED)
            return false;
        frames->map = static_cast<const uint8_t*>(map);
        frames->generation = generation;
        frames->width = width;
        frames->height = height;
        frames->stride = stride;
        _frames = std::move(frames);
        return true;
    }
    case Message::Frame: {
        const uint32_t generation = r.u32(), slot = r.u32();
        const bool opaque = r.u8() != 0;
        if (!r.complete() || slot > 1)
            return false;
        if (!_frames || _frames->generation != generation)
            return true; // a frame of a buffer already replaced
        // Two slots alternate: when the shown slot changes, the one shown before is released for
        // the helper to draw into again. Example: shown 0, new frame in 1, slot 0 is released.
        const int previous = _frames->slot;
        _frames->slot = static_cast<int>(slot);
        _frames->opaque = opaque;
        ++_frameSerial;
        if (previous >= 0 && previous != static_cast<int>(slot))
            send(Message::ReleaseFrame, webhelper::Writer().u32(generation).u32(static_cast<uint32_t>(previous)));
        return true;
    }
    default:
        return true; // newer messages this runtime does not know
    }
}

// The remote, frames and history reset. Pending completions get false; each may delete the view,
// so the loop stops once the flag clears. The map is swapped out first, so a completion that
// starts a new evaluation adds to a fresh map.
void UIWebView::helperEnded()
{
    _remote = 0;
    _frames.reset();
    _canGoBack = _canGoForward = false;
    std::shared_ptr<bool> alive = _alive;
    std::map<uint32_t, EvaluationCompletion> evaluations;
    evaluations.swap(_evaluations);
    for (auto& entry : evaluations) {
        entry.second(false, std::string());
        if (!*alive)
            return;
    }
    // The page went with its helper: a load under way, or the page shown,
    // ends in a failure.
    // (The owner may close the view from its callback: nothing after it.)
    const std::string url = _loading ? _loadingURL : _request.URL.absoluteString;
    _loading = false;
    if (!url.empty())
        fail(url, NSURLErrorNetworkConnectionLost, "the web helper ended");
}
