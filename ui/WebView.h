// A web page in a native view over the game's GL view. It loads pages from a
// URL, a file of the game, an HTML text or bytes, goes back and forward, and
// reports to its owner through four callbacks: the decision before each
// navigation, the end and the failure of a load, and navigations to the
// game's own URL scheme (how a page calls the game). Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Data.h"
#include "base/Ref.h"

namespace engine {

class WebViewImpl;

class WebView : public Ref {
public:
    using ShouldStartLoadingCallback = std::function<bool(WebView*, const std::string&)>;
    using LoadingCallback = std::function<void(WebView*, const std::string&)>;

    // A new view in the deferred-release pool (hold a reference to keep it).
    static WebView* create();

    WebView();
    ~WebView() override;

    void setJavascriptInterfaceScheme(const std::string& scheme);
    void loadData(const Data& data, const std::string& mimeType, const std::string& encoding,
                  const std::string& baseURL);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void loadURL(const std::string& url);
    void loadFile(const std::string& fileName);
    void stopLoading();
    void reload();
    bool canGoBack();
    bool canGoForward();
    void goBack();
    void goForward();
    // Hands the text to the page (no result comes back).
    void evaluateJS(const std::string& js);

    // The most bytes a page text (loadHTMLString) or a script (evaluateJS)
    // may have.
    static constexpr size_t kMaxTextBytes = size_t(64) << 20;
    // What loadHTMLString and evaluateJS do with a text over that limit, for
    // callers that know a text is too long without making it (the script
    // binding refuses such texts before converting them).
    void refuseHTMLString(const std::string& baseURL);
    void refuseScript();
    void setScalesPageToFit(bool scalesPageToFit);
    void setBounces(bool bounces);
    virtual void setVisible(bool visible);
    // In GL-view pixels.
    virtual void setFrame(float x, float y, float width, float height);

    void setOnShouldStartLoading(const ShouldStartLoadingCallback& callback);
    void setOnDidFinishLoading(const LoadingCallback& callback);
    void setOnDidFailLoading(const LoadingCallback& callback);
    void setOnJSCallback(const LoadingCallback& callback);
    ShouldStartLoadingCallback getOnShouldStartLoading() const;
    LoadingCallback getOnDidFinishLoading() const;
    LoadingCallback getOnDidFailLoading() const;
    LoadingCallback getOnJSCallback() const;

    // The platform layer (tests look through it).
    WebViewImpl* impl() const { return _impl.get(); }

private:
    friend class WebViewImpl;
    ShouldStartLoadingCallback _onShouldStartLoading;
    LoadingCallback _onDidFinishLoading;
    LoadingCallback _onDidFailLoading;
    LoadingCallback _onJSCallback;
    std::unique_ptr<WebViewImpl> _impl;
};

} // namespace engine
