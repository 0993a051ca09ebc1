// Script bindings of the web view: the class "WebView" in "jsb".
#pragma once

namespace se {
class Object;
}

bool js_register_webview_WebView(se::Object* ns);
// Module 20: "jsb" (made when missing), then the class.
bool register_webview_class(se::Object* global);
