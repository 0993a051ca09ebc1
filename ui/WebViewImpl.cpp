// The web view's platform layer (see WebViewImpl.h).
#include "ui/WebViewImpl.h"

#include <new>

#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/WebHelperProtocol.h"
#include "ui/WebView.h"

// The build fails if the limit this engine announces to scripts and the helper's page limit ever
// differ.
static_assert(engine::WebView::kMaxTextBytes == webhelper::kMaxPageBytes, "the web view's text limit is the helper's");

// --- UIWebViewWrapper ----------------------------------------------------------

UIWebViewWrapper* UIWebViewWrapper::webViewWrapper()
{
    // Returns null when the allocation fails. Otherwise the wrapper is pooled, and WebViewImpl
    // takes its own reference right after creating it.
    auto* wrapper = new (std::nothrow) UIWebViewWrapper();
    if (wrapper)
        wrapper->dropRefLater();
    return wrapper;
}

UIWebViewWrapper::~UIWebViewWrapper()
{
    // The delegate is cleared before the view is detached, so the platform view can no longer call
    // back into this wrapper while it is being destroyed.
    if (_uiWebView) {
        _uiWebView->setDelegate(nullptr);
        _uiWebView->removeFromSuperview();
    }
    _uiWebView.reset();
    _jsScheme.reset();
}

void UIWebViewWrapper::setupWebView()
{
    // The platform view is created only once, with this wrapper as its delegate. It is attached to
    // the GL view whenever it has no superview, so a view created before the application had a GL
    // view gets attached on a later call. Every call repeats this without harm.
    if (!_uiWebView) {
        _uiWebView = std::make_unique<UIWebView>();
        _uiWebView->setDelegate(this);
    }
    _uiWebView->allowsInlineMediaPlayback = true;
    if (!_uiWebView->superview()) {
        engine::Application* application = engine::Application::shared();
        if (application && application->view())
            _uiWebView->addToSuperview(application->view());
    }
}

void UIWebViewWrapper::setVisible(bool visible)
{
    // Before the platform view exists, this does nothing, and the setting is not remembered for
    // the view created later. The same holds for setBounces.
    if (_uiWebView)
        _uiWebView->setHidden(!visible);
}

void UIWebViewWrapper::setBounces(bool bounces)
{
    if (_uiWebView)
        _uiWebView->bounces = bounces;
}

void UIWebViewWrapper::setFrame(float x, float y, float width, float height)
{
    setupWebView();
    const engine::FloatRect frame(x, y, width, height);
    const engine::FloatRect& current = _uiWebView->frame();
    // The frame is set only when some component changed, so repeated calls with the same rectangle
    // leave the platform view alone.
    if (current.x != frame.x || current.y != frame.y || current.width != frame.width ||
        current.height != frame.height)
        _uiWebView->setFrame(frame);
}

void UIWebViewWrapper::setJavascriptInterfaceScheme(const std::string& scheme)
{
    _jsScheme = scheme;
}

NSURL UIWebViewWrapper::baseURLFor(const std::string& text)
{
    // An absolute URL (file:, http: ...) is a base already: under the
    // bundle's folder it would name a folder of that name there.
    if (!NSURL::URLWithString(text).isNil())
        return NSURL::URLWithString(text);
    // A relative text is placed under the bundle's folder. With a bundle at "/app", "pages/a b"
    // becomes "/app/pages/a%20b/", and an empty text becomes "/app/". If the file service is not
    // the Apple one, the path starts with "/" alone.
    std::string path;
    if (!text.empty() && text[0] == '/') {
        path = text;
    } else {
        auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
        path = (files ? files->getBundlePath() : std::string()) + "/" + text;
    }
    // Only spaces are escaped. Any other character is kept as it is.
    for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' '))
        path.replace(at, 1, "%20");
    if (path.empty() || path.back() != '/')
        path += '/';
    // A bare absolute path, as the platform's URL parser keeps it: no
    // scheme is added.
    NSURL url;
    url.absoluteString = path;
    return url;
}

void UIWebViewWrapper::loadData(const std::string& data, const std::string& mimeType, const std::string& encoding,
                                const std::string& baseURL)
{
    // No setupWebView here. Data sent before any other call has created the platform view is
    // dropped.
    if (_uiWebView)
        _uiWebView->loadData(data, mimeType, encoding, baseURLFor(baseURL));
}

void UIWebViewWrapper::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    setupWebView();
    _uiWebView->loadHTMLString(html, baseURLFor(baseURL));
}

void UIWebViewWrapper::loadUrl(const std::string& url)
{
    setupWebView();
    _uiWebView->loadRequest(NSURLRequest{NSURL::URLWithString(url)});
}

void UIWebViewWrapper::loadFile(const std::string& path)
{
    setupWebView();
    // An empty path (a name the file service could not find) loads nothing.
    if (path.empty())
        return;
    // The full path becomes a file URL request.
    _uiWebView->loadRequest(NSURLRequest{NSURL::fileURLWithPath(path)});
}

// Without a platform view these calls do nothing, and canGoBack and canGoForward report false.
void UIWebViewWrapper::stopLoading() { if (_uiWebView) _uiWebView->stopLoading(); }
void UIWebViewWrapper::reload() { if (_uiWebView) _uiWebView->reload(); }
void UIWebViewWrapper::goBack() { if (_uiWebView) _uiWebView->goBack(); }
void UIWebViewWrapper::goForward() { if (_uiWebView) _uiWebView->goForward(); }
bool UIWebViewWrapper::canGoBack() const { return _uiWebView && _uiWebView->canGoBack(); }
bool UIWebViewWrapper::canGoForward() const { return _uiWebView && _uiWebView->canGoForward(); }

void UIWebViewWrapper::evaluateJS(const std::string& js)
{
    setupWebView();
    // The page's answer is not wanted: no result comes back to the owner.
    _uiWebView->evaluateJavaScript(js);
}

void UIWebViewWrapper::refuseHTMLString(const std::string& baseURL)
{
    // The view is created so that the refusal reaches the platform view, with the same resolved
    // base as loadHTMLString.
    setupWebView();
    _uiWebView->refusePage(baseURLFor(baseURL));
}

void UIWebViewWrapper::refuseScript()
{
    setupWebView();
    _uiWebView->refuseScript();
}

void UIWebViewWrapper::setScalesPageToFit(bool scalesPageToFit)
{
    setupWebView();
    _uiWebView->setScalesPageToFit(scalesPageToFit);
}

bool UIWebViewWrapper::shouldStartLoadWithRequest(UIWebView*, const NSURLRequest& request)
{
    const NSURL& url = request.URL;
    // Navigations to the game's own scheme go to the game, never to the
    // page: the whole text, undecoded.
    if (_jsScheme && !url.scheme.empty() && url.scheme == *_jsScheme) {
        if (onJsCallback)
            onJsCallback(url.absoluteString);
        return false;
    }
    // A nil URL, or no decision callback, lets the load go ahead.
    if (shouldStartLoading && !url.isNil())
        return shouldStartLoading(url.absoluteString);
    return true;
}

void UIWebViewWrapper::webViewDidFinishLoad(UIWebView* view)
{
    // Reports the URL of the request the view holds when loading ends.
    if (didFinishLoading)
        didFinishLoading(view->request().URL.absoluteString);
}

void UIWebViewWrapper::didFailLoadWithError(UIWebView*, const NSError& error)
{
    // A failure without a failing URL string reaches no one.
    if (didFailLoading && error.hasFailingURLString)
        didFailLoading(error.failingURLString);
}

// --- engine::WebViewImpl ---------------------------------------------------------

namespace engine {

WebViewImpl::WebViewImpl(WebView* owner) : _owner(owner)
{
    _wrapper = UIWebViewWrapper::webViewWrapper();
    // This reference keeps the pooled wrapper alive after the pool drains. The bridges capture
    // this platform layer and read _owner's fields only when they run.
    _wrapper->holdRef();
    // Each bridge reads the owner's callback when it runs.
    _wrapper->shouldStartLoading = [this](const std::string& url) {
        // When the owner has set no decision callback, every navigation is allowed.
        return _owner->_onShouldStartLoading ? _owner->_onShouldStartLoading(_owner, url) : true;
    };
    _wrapper->didFinishLoading = [this](const std::string& url) {
        if (_owner->_onDidFinishLoading)
            _owner->_onDidFinishLoading(_owner, url);
    };
    _wrapper->didFailLoading = [this](const std::string& url) {
        if (_owner->_onDidFailLoading)
            _owner->_onDidFailLoading(_owner, url);
    };
    _wrapper->onJsCallback = [this](const std::string& url) {
        if (_owner->_onJSCallback)
            _owner->_onJSCallback(_owner, url);
    };
}

WebViewImpl::~WebViewImpl()
{
    // The wrapper may outlive this object in the deferred-release pool:
    // nothing it reports may reach the destroyed view.
    _wrapper->shouldStartLoading = nullptr;
    _wrapper->didFinishLoading = nullptr;
    _wrapper->didFailLoading = nullptr;
    _wrapper->onJsCallback = nullptr;
    // Drops this layer's reference. The wrapper is destroyed once no other holder remains.
    _wrapper->dropRef();
}

void WebViewImpl::setVisible(bool visible)
{
    _wrapper->setVisible(visible);
}

void WebViewImpl::setFrame(float x, float y, float width, float height)
{
    engine::Application* application = engine::Application::shared();
    EngineGLView* view = application ? application->view() : nullptr;
    double scale = view ? static_cast<double>(view->contentScaleFactor()) : 1.0;
    // A zero or negative scale counts as 1.
    if (scale <= 0)
        scale = 1.0;
    // Pixels are divided by the content scale and fractions are kept. For example, with scale 2,
    // (100, 50, 640, 360) becomes (50, 25, 320, 180) in points.
    _wrapper->setFrame(static_cast<float>(x / scale), static_cast<float>(y / scale), static_cast<float>(width / scale),
                       static_cast<float>(height / scale));
}

} // namespace engine
