#include "platform/opengl_renderer.h"

#include "platform/child_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

// The few GLX and Xlib entry points the question needs, looked up at run time: the client does
// not link OpenGL itself (Qt loads it only when a window draws with it), and a system without it
// must still start.
using Display = void;
using FbConfig = void*;
using Context = void*;
using Drawable = unsigned long;
using ErrorHandler = int (*)(Display*, void*);

constexpr int kNone = 0;
constexpr int kTrue = 1;
constexpr int kDrawableType = 0x8010;   // GLX_DRAWABLE_TYPE
constexpr int kPbufferBit = 0x4;        // GLX_PBUFFER_BIT
constexpr int kRenderType = 0x8011;     // GLX_RENDER_TYPE
constexpr int kRgbaBit = 0x1;           // GLX_RGBA_BIT
constexpr int kRgbaType = 0x8014;       // GLX_RGBA_TYPE
constexpr int kPbufferWidth = 0x8041;   // GLX_PBUFFER_WIDTH
constexpr int kPbufferHeight = 0x8040;  // GLX_PBUFFER_HEIGHT
constexpr unsigned kRenderer = 0x1F01;  // GL_RENDERER

/// A library opened for the rest of the process: a driver's libraries may not survive being
/// unloaded, and the process that asks ends right after.
struct Library {
    void* handle = nullptr;
    explicit Library(const char* name) : handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
    template <typename Function>
    Function symbol(const char* name) const {
        return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
    }
};

// An X error (a configuration the server refuses, say) would end the process by default.
int ignoreError(Display*, void*) {
    return 0;
}

}  // namespace

std::string openGlRendererName() {
    const Library x11("libX11.so.6");
    const Library gl("libGL.so.1");
    const auto openDisplay = x11.symbol<Display* (*)(const char*)>("XOpenDisplay");
    const auto closeDisplay = x11.symbol<int (*)(Display*)>("XCloseDisplay");
    const auto defaultScreen = x11.symbol<int (*)(Display*)>("XDefaultScreen");
    const auto setErrorHandler = x11.symbol<ErrorHandler (*)(ErrorHandler)>("XSetErrorHandler");
    const auto freeData = x11.symbol<int (*)(void*)>("XFree");
    const auto chooseConfig = gl.symbol<FbConfig* (*)(Display*, int, const int*, int*)>("glXChooseFBConfig");
    const auto createContext =
        gl.symbol<Context (*)(Display*, FbConfig, int, Context, int)>("glXCreateNewContext");
    const auto destroyContext = gl.symbol<void (*)(Display*, Context)>("glXDestroyContext");
    const auto createPbuffer = gl.symbol<Drawable (*)(Display*, FbConfig, const int*)>("glXCreatePbuffer");
    const auto destroyPbuffer = gl.symbol<void (*)(Display*, Drawable)>("glXDestroyPbuffer");
    const auto makeCurrent =
        gl.symbol<int (*)(Display*, Drawable, Drawable, Context)>("glXMakeContextCurrent");
    const auto getString = gl.symbol<const unsigned char* (*)(unsigned)>("glGetString");
    if (!openDisplay || !closeDisplay || !defaultScreen || !setErrorHandler || !freeData || !chooseConfig ||
        !createContext || !destroyContext || !createPbuffer || !destroyPbuffer || !makeCurrent ||
        !getString) {
        return {};
    }

    setErrorHandler(ignoreError);
    const std::unique_ptr<Display, int (*)(Display*)> display(openDisplay(nullptr), closeDisplay);
    if (!display) return {};
    const int configAttributes[] = {kDrawableType, kPbufferBit, kRenderType, kRgbaBit, kNone};
    int count = 0;
    FbConfig* configs = chooseConfig(display.get(), defaultScreen(display.get()), configAttributes, &count);
    if (!configs) return {};
    const FbConfig config = count > 0 ? configs[0] : nullptr;
    freeData(configs);
    if (!config) return {};

    std::string name;
    if (const Context context = createContext(display.get(), config, kRgbaType, nullptr, kTrue)) {
        const int pbufferAttributes[] = {kPbufferWidth, 1, kPbufferHeight, 1, kNone};
        if (const Drawable surface = createPbuffer(display.get(), config, pbufferAttributes)) {
            if (makeCurrent(display.get(), surface, surface, context)) {
                if (const unsigned char* text = getString(kRenderer))
                    name = reinterpret_cast<const char*>(text);
                makeCurrent(display.get(), 0, 0, nullptr);
            }
            destroyPbuffer(display.get(), surface);
        }
        destroyContext(display.get(), context);
    }
    return name;
}

OpenGlRendererProbe OpenGlRendererProbe::start(Question question) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return {};
    }
    if (child == 0) {
        // The copy: it answers and leaves at once, running none of the parent's exit handlers and
        // flushing none of its buffers; a driver that hangs goes with the parent.
        close(pipeEnds[0]);
        endWithParent(parent);
        std::string text = question();
        text += '\n';
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t written = write(pipeEnds[1], data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    OpenGlRendererProbe probe;
    probe.m_processId = child;
    probe.m_output = pipeEnds[0];
    return probe;
}

std::string OpenGlRendererProbe::answer(std::chrono::milliseconds limit) {
    if (!started()) return {};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd output{m_output, POLLIN, 0};
        const int ready = poll(&output, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[256];
        const ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t lineEnd = text.find('\n');
    // Only a whole line is an answer: a child that ended or was ended mid-way said nothing.
    std::string name = lineEnd == std::string::npos ? std::string() : text.substr(0, lineEnd);
    end();
    return name;
}

void OpenGlRendererProbe::end() noexcept {
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
    if (m_processId > 0) {
        // Done or not, it has nothing more to say: it ends now, and is reaped so that no zombie
        // stays behind.
        kill(m_processId, SIGKILL);
        while (waitpid(m_processId, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_processId = 0;
    }
}

}  // namespace platform
