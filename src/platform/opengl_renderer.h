#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

/// The name the system's OpenGL driver gives its renderer (`GL_RENDERER`, "llvmpipe (LLVM 15.0.6,
/// 256 bits)"), read through a throw-away context on the X display that `DISPLAY` names. Empty
/// when there is no such display, no OpenGL library or no context to be had, and on systems that
/// draw with another API (Windows). Loading the driver maps it, and with Mesa's processor
/// rasteriser all of LLVM, into the process for good: ask through OpenGlRendererProbe instead.
[[nodiscard]] std::string openGlRendererName();

/// Asks a question (openGlRendererName unless a test gives another) in a child process of its
/// own, so that whatever answering loads goes with the child. The child is a copy of this process
/// made by start(), which must be called while the process has a single thread (first thing in
/// main): a copy of a process with threads may only exec. Where there is no such copy (Windows)
/// nothing is started and the answer is empty.
class OpenGlRendererProbe {
public:
    using Question = std::function<std::string()>;

    OpenGlRendererProbe() = default;
    OpenGlRendererProbe(OpenGlRendererProbe&& other) noexcept;
    OpenGlRendererProbe& operator=(OpenGlRendererProbe&& other) noexcept;
    OpenGlRendererProbe(const OpenGlRendererProbe&) = delete;
    OpenGlRendererProbe& operator=(const OpenGlRendererProbe&) = delete;
    /// Ends a child that was never asked for its answer.
    ~OpenGlRendererProbe();

    [[nodiscard]] static OpenGlRendererProbe start(Question question = openGlRendererName);

    /// Whether a child was started and not yet asked.
    [[nodiscard]] bool started() const { return m_processId > 0; }

    /// The child's answer, waited for at most `limit`: its first line, empty when it ended without
    /// one, crashed or was not done in time. The child has ended and is reaped when this returns.
    [[nodiscard]] std::string answer(std::chrono::milliseconds limit);

private:
    void end() noexcept;

    int m_processId = 0;
    int m_output = -1;
};

}  // namespace platform
