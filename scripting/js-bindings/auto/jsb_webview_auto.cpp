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
JSB_METHOD_DEFAULTS(WebView, loadHTMLString, js_webview_WebView_loadHTMLString, std::string())
JSB_METHOD(WebView, goForward, js_webview_WebView_goForward)
JSB_METHOD(WebView, goBack, js_webview_WebView_goBack)
JSB_METHOD(WebView, setScalesPageToFit, js_webview_WebView_setScalesPageToFit)
JSB_METHOD_EX(WebView, "getOnDidFailLoading", js_webview_WebView_getOnDidFailLoading, &WebView::getOnDidFailLoading,
              &packNoScriptValue<WebView::LoadingCallback>)
JSB_METHOD(WebView, loadFile, js_webview_WebView_loadFile)
JSB_METHOD(WebView, loadURL, js_webview_WebView_loadURL)
JSB_METHOD(WebView, setBounces, js_webview_WebView_setBounces)
JSB_METHOD(WebView, evaluateJS, js_webview_WebView_evaluateJS)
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
