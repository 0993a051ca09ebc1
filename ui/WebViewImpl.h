// The web view's platform layer: engine::WebViewImpl joins an engine::WebView
// to its UIWebViewWrapper, which makes the platform view (platform/linux/
// UIWebView.h) when first needed, turns texts into URLs and requests, and
// turns the view's delegate calls into callbacks with URL texts. Main thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Ref.h"
#include "platform/linux/UIWebView.h"

namespace engine {
class WebView;
}

class UIWebViewWrapper : public engine::Ref, public UIWebViewDelegate {
public:
    // A new wrapper in the deferred-release pool.
    static UIWebViewWrapper* webViewWrapper();
    UIWebViewWrapper() = default;
    ~UIWebViewWrapper() override;

    std::function<bool(const std::string&)> shouldStartLoading;
    std::function<void(const std::string&)> didFinishLoading;
    std::function<void(const std::string&)> didFailLoading;
    std::function<void(const std::string&)> onJsCallback;

    // Makes the platform view and puts it over the GL view.
    void setupWebView();
    void setVisible(bool visible);
    void setBounces(bool bounces);
    void setFrame(float x, float y, float width, float height);
    void setJavascriptInterfaceScheme(const std::string& scheme);
    void loadData(const std::string& data, const std::string& mimeType, const std::string& encoding,
                  const std::string& baseURL);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadUrl(const std::string& url);
    void loadFile(const std::string& path);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    void evaluateJS(const std::string& js);
    void refuseHTMLString(const std::string& baseURL);
    void refuseScript();
    void setScalesPageToFit(bool scalesPageToFit);

    // The base URL of a page given as text or bytes: an absolute path as it
    // is, anything else under the bundle's folder; spaces escaped, a
    // trailing "/" added.
    static NSURL baseURLFor(const std::string& text);

    UIWebView* uiWebView() const { return _uiWebView.get(); }

    // UIWebViewDelegate
    bool shouldStartLoadWithRequest(UIWebView* view, const NSURLRequest& request) override;
    void webViewDidFinishLoad(UIWebView* view) override;
    void didFailLoadWithError(UIWebView* view, const NSError& error) override;

private:
    std::unique_ptr<UIWebView> _uiWebView;
    std::optional<std::string> _jsScheme;
};

namespace engine {

class WebViewImpl {
public:
    explicit WebViewImpl(WebView* owner);
    virtual ~WebViewImpl();
    WebViewImpl(const WebViewImpl&) = delete;
    WebViewImpl& operator=(const WebViewImpl&) = delete;

    virtual void setVisible(bool visible);
    // In GL-view pixels: divided by the GL view's content scale factor.
    virtual void setFrame(float x, float y, float width, float height);

    UIWebViewWrapper* wrapper() const { return _wrapper; }

private:
    UIWebViewWrapper* _wrapper = nullptr;
    WebView* _owner = nullptr;
};

} // namespace engine
