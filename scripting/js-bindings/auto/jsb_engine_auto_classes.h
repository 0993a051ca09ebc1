// The generated engine classes of the "jsb" object beside the file service:
// Device (static device queries), CanvasGradient and
// CanvasRenderingContext2D (the 2D canvas), and PlistParser (the SAX parser
// object behind the plist reader). Each register function publishes its class
// into the namespace object it is given, enters it in the class registry and
// keeps the class and its prototype in the two variables below, where the
// hand-written engine bindings find them.
#pragma once

#include "scripting/script-engine/SeApi.h"

extern se::Object* __jsb_engine_Device_proto;
extern se::Class* __jsb_engine_Device_class;
bool js_register_engine_Device(se::Object* ns);

extern se::Object* __jsb_engine_CanvasGradient_proto;
extern se::Class* __jsb_engine_CanvasGradient_class;
bool js_register_engine_CanvasGradient(se::Object* ns);

extern se::Object* __jsb_engine_CanvasRenderingContext2D_proto;
extern se::Class* __jsb_engine_CanvasRenderingContext2D_class;
bool js_register_engine_CanvasRenderingContext2D(se::Object* ns);

extern se::Object* __jsb_engine_SAXParser_proto;
extern se::Class* __jsb_engine_SAXParser_class;
bool js_register_engine_SAXParser(se::Object* ns);
