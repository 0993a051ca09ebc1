// The global script class XMLHttpRequest over the native XMLHttpRequest
// (network/XMLHttpRequest.h).
#pragma once

#include "scripting/script-engine/SeApi.h"

// Module 15 of the module list: installs "XMLHttpRequest" on the global
// object.
bool register_xmlhttprequest_class(se::Object* global);
