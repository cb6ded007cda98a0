#include "platform/opengl_renderer.h"

#include <utility>

namespace platform {

// What a probe is, whoever makes it; how it starts, answers and ends is each system's own.

OpenGlRendererProbe::OpenGlRendererProbe(OpenGlRendererProbe&& other) noexcept
    : m_processId(std::exchange(other.m_processId, 0)), m_output(std::exchange(other.m_output, -1)) {}

OpenGlRendererProbe& OpenGlRendererProbe::operator=(OpenGlRendererProbe&& other) noexcept {
    if (this != &other) {
        end();
        m_processId = std::exchange(other.m_processId, 0);
        m_output = std::exchange(other.m_output, -1);
    }
    return *this;
}

OpenGlRendererProbe::~OpenGlRendererProbe() {
    end();
}

}  // namespace platform
