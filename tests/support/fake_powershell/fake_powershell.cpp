// A stand-in for PowerShell. It records each call and ends the way the test asks:
//
//   KEVRA_FAKE_POWERSHELL_LOG          file to which one JSON line is appended when a call
//                                      begins ({"event":"start","args":[...]}) and one when it
//                                      ends normally ({"event":"end","args":[...]})
//   KEVRA_FAKE_POWERSHELL_FAIL_MATCH   calls whose arguments contain this text fail ...
//   KEVRA_FAKE_POWERSHELL_FAIL_CODE    ... with this exit code (default 1), or by aborting
//                                      when it is "crash"
//   KEVRA_FAKE_POWERSHELL_DELAY_MS     milliseconds to wait before ending ...
//   KEVRA_FAKE_POWERSHELL_DELAY_MATCH  ... only in calls whose arguments contain this text
//                                      (every call when unset)
//
// Matching on the arguments instead of counting calls keeps the outcome of each command
// fixed however the calls interleave.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

void record(const std::string& event, const std::vector<std::string>& arguments) {
    const std::string path = environment("KEVRA_FAKE_POWERSHELL_LOG");
    if (path.empty()) return;
    nlohmann::ordered_json line;
    line["event"] = event;
    line["args"] = arguments;
    // One write per line in append mode, so lines of overlapping calls do not mix.
    const std::string text = line.dump() + "\n";
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
