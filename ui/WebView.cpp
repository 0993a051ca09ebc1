// The engine's web view (see WebView.h): it forwards to its platform layer.
#include "ui/WebView.h"

#include <new>

#include "platform/FileUtils.h"
#include "ui/WebViewImpl.h"

namespace engine {

// Returns null when the allocation fails. Otherwise the new view already sits in the pool, so a
// caller that keeps it past the pool's next drain must take its own reference.
WebView* WebView::create()
{
    auto* view = new (std::nothrow) WebView();
    if (view)
        view->dropRefLater();
    return view;
}

// The platform layer gets this view so that its bridges can read the four callback fields below
// whenever the platform reports. The view owns that layer through _impl and destroys it with
// itself, and the layer's destructor unhooks those bridges.
WebView::WebView() : _impl(new WebViewImpl(this)) {}

WebView::~WebView() = default;

void WebView::setJavascriptInterfaceScheme(const std::string& scheme)
{
    _impl->wrapper()->setJavascriptInterfaceScheme(scheme);
}

void WebView::loadData(const Data& data, const std::string& mimeType, const std::string& encoding,
                       const std::string& baseURL)
{
    // The byte count is taken as an unsigned 32-bit number.
    const uint32_t length = static_cast<uint32_t>(data.byteCount());
    // When the data has no byte pointer, the text is empty whatever count it reports. For example,
    // null bytes with a count of 10 load an empty document.
    std::string bytes(reinterpret_cast<const char*>(data.bytes()), data.bytes() ? length : 0);
    _impl->wrapper()->loadData(bytes, mimeType, encoding, baseURL);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL)
{
    _impl->wrapper()->loadHTMLString(html, baseURL);
}

void WebView::loadURL(const std::string& url)
{
    _impl->wrapper()->loadUrl(url);
}

void WebView::loadFile(const std::string& fileName)
{
    FileUtils* files = FileUtils::getInstance();
    // The name is resolved to a full path by the file service. Without a file service an empty
    // path is passed, and the wrapper then creates its view but loads nothing.
    _impl->wrapper()->loadFile(files ? files->fullPathForFilename(fileName) : std::string());
}

void WebView::stopLoading() { _impl->wrapper()->stopLoading(); }
void WebView::reload() { _impl->wrapper()->reload(); }
bool WebView::canGoBack() { return _impl->wrapper()->canGoBack(); }
bool WebView::canGoForward() { return _impl->wrapper()->canGoForward(); }
void WebView::goBack() { _impl->wrapper()->goBack(); }
void WebView::goForward() { _impl->wrapper()->goForward(); }
void WebView::evaluateJS(const std::string& js) { _impl->wrapper()->evaluateJS(js); }
void WebView::refuseHTMLString(const std::string& baseURL) { _impl->wrapper()->refuseHTMLString(baseURL); }
void WebView::refuseScript() { _impl->wrapper()->refuseScript(); }
void WebView::setScalesPageToFit(bool scalesPageToFit) { _impl->wrapper()->setScalesPageToFit(scalesPageToFit); }
void WebView::setBounces(bool bounces) { _impl->wrapper()->setBounces(bounces); }
// Visibility and frame go through the platform layer rather than straight to the wrapper, because
// setFrame must turn GL-view pixels into points there.
void WebView::setVisible(bool visible) { _impl->setVisible(visible); }
void WebView::setFrame(float x, float y, float width, float height) { _impl->setFrame(x, y, width, height); }

// These setters only store the callback. The bridges read the field each time an event arrives, so
// a replaced callback serves the next event without registering again. The getters hand back
// copies.
void WebView::setOnShouldStartLoading(const ShouldStartLoadingCallback& callback) { _onShouldStartLoading = callback; }
void WebView::setOnDidFinishLoading(const LoadingCallback& callback) { _onDidFinishLoading = callback; }
void WebView::setOnDidFailLoading(const LoadingCallback& callback) { _onDidFailLoading = callback; }
void WebView::setOnJSCallback(const LoadingCallback& callback) { _onJSCallback = callback; }
WebView::ShouldStartLoadingCallback WebView::getOnShouldStartLoading() const { return _onShouldStartLoading; }
WebView::LoadingCallback WebView::getOnDidFinishLoading() const { return _onDidFinishLoading; }
WebView::LoadingCallback WebView::getOnDidFailLoading() const { return _onDidFailLoading; }
WebView::LoadingCallback WebView::getOnJSCallback() const { return _onJSCallback; }

} // namespace engine
