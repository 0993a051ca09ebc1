// The drawing part of the boot benchmark's floor (see boot_floor.cpp): real
// GL and canvas drawing for the scripts, and stand-ins for the skeletons.
#pragma once

#include <JavaScriptCore/JavaScript.h>

// Defines "__gl" (GL called directly), "__floor" (the canvas's native side)
// and, in script, jsb.CanvasRenderingContext2D on the global object.
bool installDrawing(JSGlobalContextRef ctx, JSObjectRef global);

// Run after the service stand-ins: "jsb" answers the canvas class, and the
// skeletons of "spine", "dragonBones" and "middleware" draw one textured
// quad each from shared buffers, with a material list of the runtime's
// layout.
extern const char* const kSkeletonStandIn;
