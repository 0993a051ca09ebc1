// GL work that may recurse deeply inside the driver (compiling and linking
// shaders a script wrote) runs on a thread with a large stack: the GL
// context moves to that thread for the call and comes back when it returns.
// The calling thread waits, so GL calls stay in their order. Without a
// current context the work runs on the calling thread. Main thread only.
#pragma once

#include <functional>

namespace engine {
namespace gl {

void runWithLargeStack(const std::function<void()>& work);

}  // namespace gl
}  // namespace engine
