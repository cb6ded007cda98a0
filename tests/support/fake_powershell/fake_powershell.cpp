// A stand-in for PowerShell. It records each call and ends the way the test asks:
//
//   KEVRA_FAKE_POWERSHELL_LOG          file to which one JSON line is appended when a call
//                                      begins ({"event":"start","args":[...],"pid":N}) and one
//                                      when it ends normally ({"event":"end",...}); "pid" lets a
//                                      test check that a call killed half-way is really gone
//   KEVRA_FAKE_POWERSHELL_FAIL_MATCH   calls whose arguments contain this text fail ...
//   KEVRA_FAKE_POWERSHELL_FAIL_CODE    ... with this exit code (default 1), or by aborting
//                                      when it is "crash"
//   KEVRA_FAKE_POWERSHELL_DELAY_MS     milliseconds to wait before ending ...
//   KEVRA_FAKE_POWERSHELL_DELAY_MATCH  ... only in calls whose arguments contain this text
//                                      (every call when unset)
//
// Matching on the arguments instead of counting calls keeps the outcome of each command
// fixed however the calls interleave.
//
// On Windows a program receives one command line, not an argument vector, and splits it
// itself. There each line also holds "commandLine", the raw line exactly as received
// (GetCommandLineW), and "consoleWindow", whether the program was given a visible console
// window; "args" is that line split by the system's own rules (CommandLineToArgvW), the
// program name left out.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool argumentsContain(const std::vector<std::string>& arguments, const std::string& text) {
    for (const auto& argument : arguments) {
        if (argument.find(text) != std::string::npos) return true;
    }
    return false;
}

#ifdef _WIN32
std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::vector<std::string> windowsArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}
#endif

void record(const std::string& event, const std::vector<std::string>& arguments) {
    const std::string path = environment("KEVRA_FAKE_POWERSHELL_LOG");
    if (path.empty()) return;
    nlohmann::ordered_json line;
    line["event"] = event;
    line["args"] = arguments;
#ifdef _WIN32
    line["pid"] = static_cast<long long>(GetCurrentProcessId());
#else
    line["pid"] = static_cast<long long>(getpid());
#endif
#ifdef _WIN32
    line["commandLine"] = toUtf8(GetCommandLineW());
    const HWND console = GetConsoleWindow();
    line["consoleWindow"] = console != nullptr && IsWindowVisible(console) != FALSE;
#endif
    // One write per line in append mode, so lines of overlapping calls do not mix.
    const std::string text = line.dump() + "\n";
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const std::vector<std::string> arguments = windowsArguments();
#else
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
    record("start", arguments);

    const std::string delay = environment("KEVRA_FAKE_POWERSHELL_DELAY_MS");
    const std::string delayMatch = environment("KEVRA_FAKE_POWERSHELL_DELAY_MATCH");
    if (!delay.empty() && (delayMatch.empty() || argumentsContain(arguments, delayMatch))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
    }

    int exitCode = 0;
    const std::string failMatch = environment("KEVRA_FAKE_POWERSHELL_FAIL_MATCH");
    if (!failMatch.empty() && argumentsContain(arguments, failMatch)) {
        const std::string code = environment("KEVRA_FAKE_POWERSHELL_FAIL_CODE");
        if (code == "crash") std::abort();
        exitCode = code.empty() ? 1 : std::atoi(code.c_str());
    }

    record("end", arguments);
    return exitCode;
}
