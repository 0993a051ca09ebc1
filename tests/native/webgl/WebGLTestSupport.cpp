// The suite-wide view of the WebGL tests (see WebGLTestSupport.h).
#include "WebGLTestSupport.h"

EngineGLView* WebGLTest::view = nullptr;
