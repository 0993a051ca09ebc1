// The platform's web view: a page drawn and run by WPE WebKit in the web
// helper (WebHelper.h), shown over the GL view. The view is made in the
// helper on its first load, script or frame; until then, and after its
// helper ended, nothing runs for it.
//
// Every navigation asks the delegate first: loads the game starts are
// decided here, with the URL text as the game gave it; navigations of the
// page (links, script, form submits, redirects, back and forward, new
// windows, which open in the view itself) are asked by the helper. Finished
// and failed loads reach the delegate with their URLs; a load that is
// stopped or replaced says nothing more. A page whose web process crashed or
// stopped answering, or whose helper ended, fails with its URL; the next
// load brings the page back (in a new helper when needed). As in a browser,
// a page from the network cannot lead to a file: URL.
//
// The page's latest frame lies in memory shared with the helper
// (currentFrame). Placed over the GL view, the view is a native view there
// (NativeViewLayer.h): its frame is drawn at the view's frame in the view
// order, and touches that begin on it go to the page, not the game.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Types.h"
#include "platform/linux/WebHelper.h"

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

constexpr int NSURLErrorUnknown = webhelper::kErrorUnknown;
constexpr int NSURLErrorUnsupportedURL = webhelper::kErrorUnsupportedURL;
constexpr int NSURLErrorCannotConnectToHost = webhelper::kErrorCannotConnectToHost;
constexpr int NSURLErrorNetworkConnectionLost = webhelper::kErrorWebProcessEnded;
constexpr int NSURLErrorZeroByteResource = -1014;
constexpr int NSURLErrorFileDoesNotExist = webhelper::kErrorFileDoesNotExist;
constexpr int NSURLErrorNoPermissionsToReadFile = webhelper::kErrorNoPermissionsToReadFile;
constexpr int NSURLErrorServerCertificateUntrusted = webhelper::kErrorServerCertificateUntrusted;

class UIWebView;

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(UIWebView* view, const NSURLRequest& request) { return true; }
    virtual void webViewDidFinishLoad(UIWebView* view) {}
    virtual void didFailLoadWithError(UIWebView* view, const NSError& error) {}
};

class UIWebView : private WebHelperPeer {
public:
    UIWebView();
    ~UIWebView() override;
    UIWebView(const UIWebView&) = delete;
    UIWebView& operator=(const UIWebView&) = delete;

    UIWebViewDelegate* delegate() const { return _delegate; }
    void setDelegate(UIWebViewDelegate* delegate) { _delegate = delegate; }

    // In points, in the superview.
    const engine::FloatRect& frame() const { return _frame; }
    void setFrame(const engine::FloatRect& frame);
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden);
    // Its scroll view's rubber band: WPE scrolls without one, so the flag is
    // kept and changes nothing.
    bool bounces = true;
    bool scalesPageToFit() const { return _scalesPageToFit; }
    // Zooms pages wider than the view out to its width.
    void setScalesPageToFit(bool fit);
    // Pages play media inline in any case (there is no full-screen player).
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
    bool canGoBack() const { return _canGoBack; }
    bool canGoForward() const { return _canGoForward; }
    bool isLoading() const { return _loading; }

    // Runs the script in the page. The completion, when given, receives its
    // result as text ("" for undefined and null) once the page answered, or
    // false when the script threw or the page went first.
    using EvaluationCompletion = std::function<void(bool ok, const std::string& result)>;
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = nullptr);

    // What the loads and evaluateJavaScript do with a text over the page
    // limit (webhelper::kMaxPageBytes), for callers that know a text is too
    // long without making it: a page is asked for like any other, then
    // fails; a script is not run. Each says so in a log line.
    void refusePage(const NSURL& baseURL);
    void refuseScript(const EvaluationCompletion& completion = nullptr);

    // The request of the page shown (its URL nil before any load).
    const NSURLRequest& request() const { return _request; }

    // The page's latest frame: premultiplied B,G,R,A bytes, rows top first,
    // valid until control returns to the run loop.
    struct FramePixels {
        const uint8_t* bgra = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
        bool opaque = false;
    };
    bool currentFrame(FramePixels* out) const;
    // Frames of the page received so far.
    uint64_t framesReceived() const { return _frameSerial; }

    // A touch on the page, at (x, y) points from the view's top-left corner.
    void touch(webhelper::TouchPhase phase, int id, float x, float y);

    // Whether the view is made in a running helper (tests look).
    bool isLive() const { return _remote != 0; }

private:
    struct SharedFrames;
    class Content;

    bool helperMessage(webhelper::Incoming& message, webhelper::Reader& payload) override;
    void helperEnded() override;
    // Makes the view in the helper when it has none; false when no helper runs.
    bool makeLive();
    bool decide(const NSURL& url);
    void send(webhelper::Message type, const webhelper::Writer& payload = webhelper::Writer());
    float renderScale() const;
    // WebKit's URL of a page given as text or bytes shows as its base URL.
    std::string shown(const std::string& url) const;
    void startInline(const NSURL& baseURL);
    bool beginInline(const NSURL& baseURL, size_t pageBytes, bool emptyRefused = false);
    void syncRecord();
    void fail(const std::string& url, int code, const std::string& description);

    UIWebViewDelegate* _delegate = nullptr;
    engine::FloatRect _frame;
    bool _hidden = false;
    bool _scalesPageToFit = false;
    UIView* _superview = nullptr;
    int _recordTag = 0;

    uint32_t _remote = 0;
    NSURLRequest _request;
    std::string _loadingURL;
    bool _loading = false;
    bool _canGoBack = false;
    bool _canGoForward = false;
    // The page given as text or bytes: WebKit's base URL and the one shown.
    std::string _inlineBaseWebKit;
    std::string _inlineBaseShown;

    uint32_t _nextEvaluation = 0;
    std::map<uint32_t, EvaluationCompletion> _evaluations;

    std::shared_ptr<SharedFrames> _frames;
    // Frames shown so far (the picture's serial).
    uint64_t _frameSerial = 0;
    // What the native view layer draws and hands touches to.
    std::shared_ptr<Content> _content;
    // Cleared when the view goes: code that called out to the delegate
    // checks it before touching the view again.
    std::shared_ptr<bool> _alive;
};
