// The headless web view (see UIWebView.h).
#include "platform/linux/UIWebView.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/Log.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIView.h"

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kIdleTimeoutSeconds = 30;
// A page larger than this fails rather than filling memory.
constexpr size_t kMaxPageBytes = size_t(64) << 20;

uint64_t gLoadCounter = 0;

bool isSchemeChar(char c, bool first)
{
    return std::isalpha(static_cast<unsigned char>(c)) ||
           (!first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

NSError makeError(int code, const std::string& description, const std::string& url)
{
    NSError error;
    error.code = code;
    error.localizedDescription = description;
    error.hasFailingURLString = !url.empty();
    error.failingURLString = url;
    return error;
}

struct FetchResult {
    bool ok = false;
    NSError error;
    long status = 0;
    std::string redirect; // absolute URL of a 3xx answer's Location
    std::string bytes;
    std::string mimeType;
};

// The load a view wants now (0 once the view is gone), shared with its
// fetch threads: a transfer whose load is no longer wanted stops.
using LiveLoad = std::shared_ptr<std::atomic<uint64_t>>;

struct Body {
    std::string bytes;
    bool tooLarge = false;
    std::string location; // the raw Location field of the answer
    LiveLoad live;
    uint64_t load = 0;
};

// Called by libcurl at least once a second, also while nothing arrives.
int stopWhenAbandoned(void* out, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* body = static_cast<const Body*>(out);
    return body->live->load() == body->load ? 0 : 1;
}

// Keeps the Location field as the server wrote it: a redirect to another
// scheme (the game's) must reach the decision undecoded and unchanged.
size_t collectHeader(char* data, size_t size, size_t count, void* out)
{
    auto* body = static_cast<Body*>(out);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.size() > 9 && lower(line.substr(0, 9)) == "location:") {
        size_t start = 9, end = line.size();
        while (start < end && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' '))
            --end;
        body->location = line.substr(start, end - start);
    }
    return n;
}

size_t collect(char* data, size_t size, size_t count, void* out)
{
    auto* body = static_cast<Body*>(out);
    const size_t n = size * count;
    if (body->bytes.size() + n > kMaxPageBytes) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

// One HTTP exchange without following redirects; runs on a fetch thread.
FetchResult fetchHttp(const std::string& url, const LiveLoad& live, uint64_t load)
{
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = makeError(NSURLErrorUnknown, "no transfer could be made", url);
        return result;
    }
    CurlSetup::applyDefaults(curl);
    Body body;
    body.live = live;
    body.load = load;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAbandoned);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &body);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kIdleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        result.ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            result.mimeType = type;
        char* resolved = nullptr;
        if (result.status >= 300 && result.status < 400 && !body.location.empty()) {
            // An absolute Location as written; a relative one resolved
            // against the request.
            if (!NSURL::URLWithString(body.location).isNil())
                result.redirect = body.location;
            else if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &resolved) == CURLE_OK && resolved)
                result.redirect = resolved;
        }
        result.bytes = std::move(body.bytes);
    } else if (body.tooLarge) {
        result.error = makeError(NSURLErrorUnknown, "the page is larger than a web view takes", url);
    } else {
        int nsCode = NSURLErrorUnknown;
        switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            nsCode = NSURLErrorCannotConnectToHost;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            nsCode = NSURLErrorServerCertificateUntrusted;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            nsCode = NSURLErrorUnsupportedURL;
            break;
        default:
            break;
        }
        result.error = makeError(nsCode, curl_easy_strerror(code), url);
    }
    curl_easy_cleanup(curl);
    return result;
}

FetchResult readFileUrl(const std::string& url)
{
    FetchResult result;
    // file:// then an absolute path, escaped as a URL path.
    std::string path = percentDecode(url.substr(std::string("file://").size()));
    // Regular files only, opened without waiting (a pipe would block, a
    // device never end), and no larger than a page from the network.
    const int fd = path.empty() || path.find('\0') != std::string::npos
                       ? -1
                       : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        result.error = makeError(NSURLErrorFileDoesNotExist, "The requested URL was not found on this server.", url);
        return result;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxPageBytes) {
        ::close(fd);
        result.error = makeError(NSURLErrorUnknown, "the page is larger than a web view takes", url);
        return result;
    }
    std::string bytes;
    char chunk[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0 && bytes.size() + static_cast<size_t>(got) <= kMaxPageBytes)
        bytes.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    if (got != 0) {
        result.error = makeError(NSURLErrorUnknown, got < 0 ? "the file could not be read"
                                                            : "the page is larger than a web view takes",
                                 url);
        return result;
    }
    result.ok = true;
    result.status = 200;
    result.bytes = std::move(bytes);
    const std::string name = lower(path);
    result.mimeType = name.size() >= 5 && (name.rfind(".html") == name.size() - 5 || name.rfind(".htm") == name.size() - 4)
                          ? "text/html"
                          : "application/octet-stream";
    return result;
}

} // namespace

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
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    NSURL url;
    url.absoluteString = "file://" + escaped;
    url.scheme = "file";
    return url;
}

UIWebView::UIWebView()
    : _self(std::make_shared<UIWebView*>(this)), _liveLoad(std::make_shared<std::atomic<uint64_t>>(0))
{
}

UIWebView::~UIWebView()
{
    *_self = nullptr;
    _liveLoad->store(0); // its transfers stop
    removeFromSuperview();
}

void UIWebView::setLoad(uint64_t load)
{
    _load = load;
    _liveLoad->store(load);
}

void UIWebView::setFrame(const engine::FloatRect& frame)
{
    _frame = frame;
    syncRecord();
}

void UIWebView::setHidden(bool hidden)
{
    _hidden = hidden;
    syncRecord();
}

void UIWebView::addToSuperview(UIView* view)
{
    removeFromSuperview();
    if (!view)
        return;
    UISubviewRecord record;
    record.kind = "webView";
    _superview = view;
    _recordTag = view->addSubview(record);
    syncRecord();
}

void UIWebView::removeFromSuperview()
{
    if (_superview)
        _superview->removeSubview(_recordTag);
    _superview = nullptr;
    _recordTag = 0;
}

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

bool UIWebView::decide(const NSURL& url)
{
    return !_delegate || _delegate->shouldStartLoadWithRequest(this, NSURLRequest{url});
}

void UIWebView::loadRequest(const NSURLRequest& request)
{
    Entry entry;
    entry.url = request.URL;
    start(std::move(entry), Move::New, -1);
}

void UIWebView::loadHTMLString(const std::string& html, const NSURL& baseURL)
{
    Entry entry;
    entry.url = baseURL;
    entry.inlineContent = true;
    entry.bytes = html;
    entry.mimeType = "text/html";
    start(std::move(entry), Move::New, -1);
}

void UIWebView::loadData(const std::string& bytes, const std::string& mimeType, const std::string&,
                         const NSURL& baseURL)
{
    Entry entry;
    entry.url = baseURL;
    entry.inlineContent = true;
    entry.bytes = bytes;
    entry.mimeType = mimeType;
    start(std::move(entry), Move::New, -1);
}

void UIWebView::start(Entry entry, Move move, int historyTarget)
{
    // A request without a URL goes nowhere and says nothing.
    if (entry.url.isNil() && !entry.inlineContent)
        return;
    if (!decide(entry.url))
        return;
    const uint64_t load = ++gLoadCounter;
    setLoad(load);
    _loading = true;
    _pending = std::move(entry);
    _pendingMove = move;
    _pendingTarget = historyTarget;
    if (_pending.inlineContent) {
        std::shared_ptr<UIWebView*> self = _self;
        NSURL url = _pending.url;
        std::string bytes = _pending.bytes, type = _pending.mimeType;
        RunLoop::main().dispatchAsync([self, load, url, bytes, type]() mutable {
            if (*self)
                (*self)->finish(load, url, std::move(bytes), std::move(type));
        });
        return;
    }
    fetch(_pending.url, load, kMaxRedirects);
}

void UIWebView::fetch(const NSURL& url, uint64_t load, int redirectsLeft)
{
    const std::string scheme = lower(url.scheme);
    std::shared_ptr<UIWebView*> self = _self;
    if (scheme != "http" && scheme != "https" && scheme != "file") {
        const NSError error = makeError(NSURLErrorUnsupportedURL, "unsupported URL", url.absoluteString);
        RunLoop::main().dispatchAsync([self, load, error] {
            if (*self)
                (*self)->fail(load, error);
        });
        return;
    }
    const std::string text = url.absoluteString;
    LiveLoad live = _liveLoad;
    std::thread([self, live, load, url, text, scheme, redirectsLeft] {
        FetchResult result = scheme == "file" ? readFileUrl(text) : fetchHttp(text, live, load);
        RunLoop::main().dispatchAsync([self, load, url, redirectsLeft, result = std::move(result)]() mutable {
            UIWebView* view = *self;
            if (!view || view->_load != load)
                return;
            if (!result.ok)
                view->fail(load, result.error);
            else if (!result.redirect.empty())
                view->redirect(load, url, result.redirect, redirectsLeft);
            else
                view->finish(load, url, std::move(result.bytes), std::move(result.mimeType));
        });
    }).detach();
}

void UIWebView::redirect(uint64_t load, const NSURL& from, const std::string& location, int redirectsLeft)
{
    if (redirectsLeft <= 0) {
        fail(load, makeError(-1007, "too many HTTP redirects", from.absoluteString));
        return;
    }
    const NSURL next = NSURL::URLWithString(location);
    // Each hop is a navigation of its own: the delegate decides it.
    if (next.isNil() || !decide(next)) {
        _loading = false;
        setLoad(++gLoadCounter);
        return;
    }
    if (_load != load)
        return; // the decision started another load
    // A page from the network may not lead to the disk, as in a browser.
    if (lower(next.scheme) == "file" && lower(from.scheme) != "file") {
        fail(load, makeError(NSURLErrorNoPermissionsToReadFile, "a page from the network may not load a local file",
                             next.absoluteString));
        return;
    }
    fetch(next, load, redirectsLeft - 1);
}

void UIWebView::finish(uint64_t load, const NSURL& url, std::string bytes, std::string mimeType)
{
    if (load != _load)
        return;
    _loading = false;
    _request.URL = url;
    _pageBytes = std::move(bytes);
    _pageMimeType = std::move(mimeType);
    Entry entry = std::move(_pending);
    entry.url = url;
    switch (_pendingMove) {
    case Move::New:
        if (_index + 1 < static_cast<int>(_history.size()))
            _history.resize(static_cast<size_t>(_index + 1));
        _history.push_back(std::move(entry));
        _index = static_cast<int>(_history.size()) - 1;
        break;
    case Move::Back:
    case Move::Forward:
    case Move::Reload:
        if (_pendingTarget >= 0 && _pendingTarget < static_cast<int>(_history.size()))
            _index = _pendingTarget;
        break;
    }
    syncRecord();
    if (_delegate)
        _delegate->webViewDidFinishLoad(this);
}

void UIWebView::fail(uint64_t load, const NSError& error)
{
    if (load != _load)
        return;
    _loading = false;
    if (_delegate)
        _delegate->didFailLoadWithError(this, error);
}

void UIWebView::stopLoading()
{
    if (!_loading)
        return;
    _loading = false;
    setLoad(++gLoadCounter); // whatever arrives for the stopped load is dropped
}

void UIWebView::reload()
{
    if (_index >= 0)
        start(_history[static_cast<size_t>(_index)], Move::Reload, _index);
}

void UIWebView::goBack()
{
    if (canGoBack())
        start(_history[static_cast<size_t>(_index - 1)], Move::Back, _index - 1);
}

void UIWebView::goForward()
{
    if (canGoForward())
        start(_history[static_cast<size_t>(_index + 1)], Move::Forward, _index + 1);
}

bool UIWebView::canGoBack() const
{
    return _index > 0;
}

bool UIWebView::canGoForward() const
{
    return _index >= 0 && _index + 1 < static_cast<int>(_history.size());
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script)
{
    _evaluated.push_back(script);
    constexpr size_t kShown = 200;
    engine::printLog("UIWebView: no page script engine; not run: %s%s", script.substr(0, kShown).c_str(),
                     script.size() > kShown ? "..." : "");
    return std::string();
}
