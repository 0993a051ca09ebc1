// Script bindings of the web view (engine::WebView): the class "WebView" in
// "jsb", one line of data per function. The four callback setters take a
// script function (anything else clears the callback); the getters answer
// undefined, since no script value stands for a native callback.
#include "scripting/js-bindings/auto/jsb_webview_auto.h"

#include "scripting/js-bindings/auto/jsb_auto_binding.h"
#include "ui/WebView.h"

using engine::WebView;

namespace {

template <class Callback>
bool packNoScriptValue(const Callback&, se::Value* out)
{
    out->assignUndefined();
    return true;
}

} // namespace

JSB_METHOD(WebView, setOnShouldStartLoading, js_webview_WebView_setOnShouldStartLoading)
JSB_METHOD(WebView, setOnDidFailLoading, js_webview_WebView_setOnDidFailLoading)
JSB_METHOD(WebView, canGoBack, js_webview_WebView_canGoBack)
// Page texts and scripts over the web view's limit are refused before they
// are converted (a script string of 64 MiB made only to be refused would
// stall the frame): the checks of the generated form, then the view's own
// refusal, as for a converted text over the limit. A base URL over the
// limit refuses the page too (the two go to the helper together), rather
// than loading it against no base at all.
static bool js_webview_WebView_loadHTMLString(se::State& s)
{
    const jsb_auto::Site site = JSB_AUTO_SITE(js_webview_WebView_loadHTMLString);
    if (!s.textOverLimit(0) && !s.textOverLimit(1))
        return jsb_auto::methodBody<WebView, jsb_auto::PackerOf<nullptr>>(
            s, site, jsb_auto::form<&WebView::loadHTMLString>(std::string()));
    WebView* view = jsb_auto::overLimitCallTarget<WebView>(s, site, 2);
    if (!view)
        return false;
    std::string baseURL;
    if (s.arguments().size() == 2)
        jsb_unpack_string(s.arguments()[1], &baseURL);
    // The base URL's conversion may have run the script.
    view = jsb_auto::nativeOf<WebView>(s, site);
    if (!view)
        return false;
    view->refuseHTMLString(baseURL);
    return true;
}
JSB_ADD_METHOD_TEXT_LIMIT(WebView, "loadHTMLString", js_webview_WebView_loadHTMLString, WebView::kMaxTextBytes)
JSB_METHOD(WebView, goForward, js_webview_WebView_goForward)
JSB_METHOD(WebView, goBack, js_webview_WebView_goBack)
JSB_METHOD(WebView, setScalesPageToFit, js_webview_WebView_setScalesPageToFit)
JSB_METHOD_EX(WebView, "getOnDidFailLoading", js_webview_WebView_getOnDidFailLoading, &WebView::getOnDidFailLoading,
              &packNoScriptValue<WebView::LoadingCallback>)
JSB_METHOD(WebView, loadFile, js_webview_WebView_loadFile)
JSB_METHOD(WebView, loadURL, js_webview_WebView_loadURL)
JSB_METHOD(WebView, setBounces, js_webview_WebView_setBounces)
static bool js_webview_WebView_evaluateJS(se::State& s)
{
    const jsb_auto::Site site = JSB_AUTO_SITE(js_webview_WebView_evaluateJS);
    if (!s.textOverLimit(0))
        return jsb_auto::methodBody<WebView, jsb_auto::PackerOf<nullptr>>(s, site, jsb_auto::form<&WebView::evaluateJS>());
    WebView* view = jsb_auto::overLimitCallTarget<WebView>(s, site, 1);
    if (!view)
        return false;
    view->refuseScript();
    return true;
}
JSB_ADD_METHOD_TEXT_LIMIT(WebView, "evaluateJS", js_webview_WebView_evaluateJS, WebView::kMaxTextBytes)
JSB_METHOD(WebView, setOnJSCallback, js_webview_WebView_setOnJSCallback)
JSB_METHOD_EX(WebView, "getOnJSCallback", js_webview_WebView_getOnJSCallback, &WebView::getOnJSCallback,
              &packNoScriptValue<WebView::LoadingCallback>)
JSB_METHOD(WebView, canGoForward, js_webview_WebView_canGoForward)
JSB_METHOD_EX(WebView, "getOnShouldStartLoading", js_webview_WebView_getOnShouldStartLoading,
              &WebView::getOnShouldStartLoading, &packNoScriptValue<WebView::ShouldStartLoadingCallback>)
JSB_METHOD(WebView, stopLoading, js_webview_WebView_stopLoading)
JSB_METHOD(WebView, setFrame, js_webview_WebView_setFrame)
JSB_METHOD(WebView, setVisible, js_webview_WebView_setVisible)
JSB_METHOD(WebView, reload, js_webview_WebView_reload)
JSB_METHOD(WebView, loadData, js_webview_WebView_loadData)
JSB_METHOD(WebView, setJavascriptInterfaceScheme, js_webview_WebView_setJavascriptInterfaceScheme)
JSB_METHOD(WebView, setOnDidFinishLoading, js_webview_WebView_setOnDidFinishLoading)
JSB_METHOD_EX(WebView, "getOnDidFinishLoading", js_webview_WebView_getOnDidFinishLoading,
              &WebView::getOnDidFinishLoading, &packNoScriptValue<WebView::LoadingCallback>)
JSB_STATIC(WebView, create, js_webview_WebView_create)
JSB_CONSTRUCTOR(WebView, js_webview_WebView_constructor)
JSB_FINALIZER(WebView, js_webview_WebView_finalize)
JSB_REGISTER_CLASS(WebView, js_register_webview_WebView, "WebView", void)

bool register_webview_class(se::Object* global)
{
    se::Value holder;
    se::Object* jsb = jsb_auto::namespaceObject(global, "jsb", &holder);
    return js_register_webview_WebView(jsb);
}
