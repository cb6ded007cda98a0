#include "platform/opengl_renderer.h"

#include <utility>

namespace platform {

// Qt Quick draws with Direct3D 11 here; nothing asks for OpenGL's renderer, and a process cannot
// be copied.

std::string openGlRendererName() {
    return {};
}

OpenGlRendererProbe::OpenGlRendererProbe(OpenGlRendererProbe&& other) noexcept
    : m_processId(std::exchange(other.m_processId, 0)), m_output(std::exchange(other.m_output, -1)) {}

OpenGlRendererProbe& OpenGlRendererProbe::operator=(OpenGlRendererProbe&& other) noexcept {
    m_processId = std::exchange(other.m_processId, 0);
    m_output = std::exchange(other.m_output, -1);
    return *this;
}

OpenGlRendererProbe::~OpenGlRendererProbe() = default;

OpenGlRendererProbe OpenGlRendererProbe::start(Question) {
    return {};
}

std::string OpenGlRendererProbe::answer(std::chrono::milliseconds) {
    return {};
}

void OpenGlRendererProbe::end() noexcept {}

}  // namespace platform
