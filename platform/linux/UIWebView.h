// The platform's web view, headless. It does what can be done without a
// screen: it fetches pages (file: from the disk; http: and https: through
// libcurl, TLS always verified), asks its delegate before every load it
// starts (each redirect included), keeps the back and forward list, and
// reports finished and failed loads with their URLs. It renders nothing and
// has no page script engine: script text handed to it is recorded and
// logged, and it answers "". An HTTP error status still loads (its page is
// what the server sent), as a browser's view does; a load fails when the
// page cannot be fetched at all.
//
// Fetches run on their own threads; everything the delegate sees happens on
// the main run loop. A view that is destroyed, or a load that is replaced
// or stopped, reports nothing more, and its transfer stops. As in a
// browser, a page from the network cannot redirect to a file: URL; file
// pages are regular files no larger than a network page. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Types.h"

class UIView;

// A URL as the view handles it: the text as given (never decoded) and its
// scheme ("" when the text has none or is empty: such a URL is nil).
struct NSURL {
    std::string absoluteString;
    std::string scheme;

    bool isNil() const { return absoluteString.empty(); }
    // The text when it starts with a scheme ("letters:"), else nil.
    static NSURL URLWithString(const std::string& text);
    // "file://" and the path with characters outside a URL path escaped.
    static NSURL fileURLWithPath(const std::string& path);
};

struct NSURLRequest {
    NSURL URL;
};

// A failed load: a code of the NSURLError kind and the failing URL (absent
// when the platform cannot name it).
struct NSError {
    int code = 0;
    std::string localizedDescription;
    bool hasFailingURLString = false;
    std::string failingURLString; // NSURLErrorFailingURLStringErrorKey
};

constexpr int NSURLErrorUnknown = -1;
constexpr int NSURLErrorUnsupportedURL = -1002;
constexpr int NSURLErrorCannotConnectToHost = -1004;
constexpr int NSURLErrorFileDoesNotExist = -1100;
constexpr int NSURLErrorNoPermissionsToReadFile = -1102;
constexpr int NSURLErrorServerCertificateUntrusted = -1202;

class UIWebView;

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(UIWebView* view, const NSURLRequest& request) { return true; }
    virtual void webViewDidFinishLoad(UIWebView* view) {}
    virtual void didFailLoadWithError(UIWebView* view, const NSError& error) {}
};

class UIWebView {
public:
    UIWebView();
    ~UIWebView();
    UIWebView(const UIWebView&) = delete;
    UIWebView& operator=(const UIWebView&) = delete;

    UIWebViewDelegate* delegate() const { return _delegate; }
    void setDelegate(UIWebViewDelegate* delegate) { _delegate = delegate; }

    const engine::FloatRect& frame() const { return _frame; }
    void setFrame(const engine::FloatRect& frame);
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden);
    bool bounces = true; // its scroll view's
    bool scalesPageToFit = false;
    bool allowsInlineMediaPlayback = false;

    // Placement over a view (the GL view), kept there as a subview record.
    void addToSuperview(UIView* view);
    void removeFromSuperview();
    UIView* superview() const { return _superview; }

    void loadRequest(const NSURLRequest& request);
    void loadHTMLString(const std::string& html, const NSURL& baseURL);
    void loadData(const std::string& bytes, const std::string& mimeType, const std::string& encodingName,
                  const NSURL& baseURL);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const { return _loading; }

    // Records and logs the script (there is no page script engine).
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return _evaluated; }

    // The request of the page shown (its URL nil before any load), and the
    // page's bytes and MIME type.
    const NSURLRequest& request() const { return _request; }
    const std::string& pageBytes() const { return _pageBytes; }
    const std::string& pageMimeType() const { return _pageMimeType; }

private:
    struct Entry {
        NSURL url;
        // Pages given as text or bytes have no fetch behind them.
        bool inlineContent = false;
        std::string bytes;
        std::string mimeType;
    };
    struct Fetch;
    enum class Move { New, Back, Forward, Reload };

    void start(Entry entry, Move move, int historyTarget);
    void fetch(const NSURL& url, uint64_t load, int redirectsLeft);
    void finish(uint64_t load, const NSURL& url, std::string bytes, std::string mimeType);
    void fail(uint64_t load, const NSError& error);
    void redirect(uint64_t load, const NSURL& from, const std::string& location, int redirectsLeft);
    bool decide(const NSURL& url);
    void syncRecord();

    UIWebViewDelegate* _delegate = nullptr;
    engine::FloatRect _frame;
    bool _hidden = false;
    UIView* _superview = nullptr;
    int _recordTag = 0;

    std::vector<Entry> _history;
    int _index = -1;
    NSURLRequest _request;
    std::string _pageBytes;
    std::string _pageMimeType;
    std::vector<std::string> _evaluated;

    // The load under way; results of any other load are dropped.
    void setLoad(uint64_t load);
    uint64_t _load = 0;
    bool _loading = false;
    Entry _pending;
    Move _pendingMove = Move::New;
    int _pendingTarget = -1;
    // Shared with fetch threads: cleared when the view goes.
    std::shared_ptr<UIWebView*> _self;
    // The load the view wants, shared with fetch threads: a transfer of any
    // other load (replaced, stopped, or its view gone) stops.
    std::shared_ptr<std::atomic<uint64_t>> _liveLoad;
};
