#include "platform/opengl_renderer.h"

namespace platform {

// Qt Quick draws with Direct3D 11 here; nothing asks for OpenGL's renderer, and a process cannot
// be copied.

std::string openGlRendererName() {
    return {};
}

OpenGlRendererProbe OpenGlRendererProbe::start(Question) {
    return {};
}

std::string OpenGlRendererProbe::answer(std::chrono::milliseconds) {
    return {};
}

void OpenGlRendererProbe::end() noexcept {}

}  // namespace platform
