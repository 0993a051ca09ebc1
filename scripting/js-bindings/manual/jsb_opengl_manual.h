// The WebGL binding: the "__gl" context object and the GL object classes,
// and the native functions installed on "__gl".
//
// Launch order: the global registration makes "__gl" through
// jsb_make_gl_context_object, then JSB_register_opengl (module 2) fills it.
#pragma once

namespace se {
class Object;
}

// Makes and publishes the class "WebGLRenderingContext" in the global object,
// lets go of the previous context object, and stores a new instance in the
// global property "__gl" (kept with one reference and one root). Registers a
// post-cleanup hook that lets go of it again. Always true.
bool jsb_make_gl_context_object(se::Object* global);
// Lets go of the context object (one reference, one root); idempotent.
void jsb_release_gl_context_object();
// The current "__gl" object, or null.
se::Object* jsb_gl_context_object();

// Registrar of the WebGL module: reads the default framebuffer, makes the
// "WebGL*" classes and installs the functions on "__gl". Always true.
bool JSB_register_opengl(se::Object* global);
