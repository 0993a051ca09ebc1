// Shared helpers of the GL tests: the headless driver's environment, a view
// to get a current context from, and a counting replacement for the GL
// entry-point table.
#pragma once

#include "platform/GLFunctions.h"
#include "platform/linux/EngineGLView.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gltest {

// A view with its context current: RGBA8, depth-stencil, no multisampling.
std::unique_ptr<EngineGLView> makeView(float widthPoints = 8, float heightPoints = 6,
                                       int depthChoice = 4, int samples = 0,
                                       int pixelChoice = 2);

// Installs counting entry points (no driver behind them) for the life of the
// object; every call is recorded by name with its integer arguments.
class CountingGL {
public:
    CountingGL();
    ~CountingGL();

    int count(const std::string& name) const;
    // Arguments of every call of that name, in order.
    const std::vector<std::vector<long long>>& calls(const std::string& name) const;
    void clear();
    // Answer of getIntegerv for a name (0 when not set).
    void setInteger(GLenum name, GLint value);
};

}  // namespace gltest
