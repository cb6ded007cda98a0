// A development stand-in for the native core library on Linux. It honours the library's
// calling contract (base64 texts in and out, the run result handed over in a malloc'ed buffer,
// the version and stop texts owned by the library) and opens the configuration's HTTP inbound as
// a plain local proxy with a direct outbound. It speaks no VLESS/REALITY: the configuration's
// server, user id and keys are read by nobody here, and nothing of them is ever printed.

#include "http_proxy.h"
#include "platform/base64.h"
#include "platform/platform_error.h"
#include "routing.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#define DEV_CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* versionText = "dev-core 1.0";

struct Core {
    std::mutex mutex;
    devcore::HttpProxy proxy;
};

/// Never destroyed: a client that exits without the stop call must not run the proxy's
/// destructor (and join its threads) while the process is being torn down.
Core& core() {
    static Core* instance = new Core;
    return *instance;
}

void log(const std::string& line) {
    std::fprintf(stderr, "[dev-core] %s\n", line.c_str());
    std::fflush(stderr);
}

/// The run result goes to the caller, who releases it with free().
char* handOver(const std::string& text) {
    const std::string encoded = platform::base64Encode(text);
    auto* block = static_cast<char*>(std::malloc(encoded.size() + 1));
    if (block != nullptr) {
        std::memcpy(block, encoded.c_str(), encoded.size() + 1);
    }
    return block;
}

struct RunRequest {
    std::string datDir;
    std::string configPath;
    std::int64_t maxMemory = 0;
};

RunRequest readRequest(const char* argument) {
    if (argument == nullptr) {
        throw std::runtime_error("no run request was given");
    }
    std::string text;
    try {
        text = platform::base64Decode(argument);
    } catch (const platform::PlatformError& error) {
        throw std::runtime_error(std::string("run request: ") + error.what());
    }
    const Json request = Json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("datDir") || !request["datDir"].is_string() ||
        !request.contains("configPath") || !request["configPath"].is_string() ||
        !request.contains("maxMemory") || !request["maxMemory"].is_number_integer()) {
        throw std::runtime_error(
            "run request is not {\"datDir\":text,\"configPath\":text,\"maxMemory\":integer}");
    }
    // Only paths and a number: safe to show, and what a developer wants to see.
    log("run request: " + text);
    return {request["datDir"].get<std::string>(), request["configPath"].get<std::string>(),
            request["maxMemory"].get<std::int64_t>()};
}

struct Inbound {
    std::string listen;
    int port = 0;
    devcore::Routes routes;
};

/// Reads the first inbound of the configuration file. Messages never quote the file, which
/// also holds the connection parameters.
Inbound readInbound(const std::string& configPath) {
    std::ifstream file(configPath, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read the configuration file " + configPath);
    }
    std::ostringstream content;
    content << file.rdbuf();
    const Json config = Json::parse(content.str(), nullptr, false);
    if (config.is_discarded()) {
        throw std::runtime_error("the configuration file is not valid JSON");
    }
    if (!config.is_object() || !config.contains("inbounds") || !config["inbounds"].is_array() ||
        config["inbounds"].empty() || !config["inbounds"][0].is_object()) {
        throw std::runtime_error("the configuration has no inbound");
    }
    const Json& inbound = config["inbounds"][0];
    if (!inbound.contains("protocol") || inbound["protocol"] != "http") {
        throw std::runtime_error("the first inbound is not an http inbound");
    }
    if (!inbound.contains("listen") || !inbound["listen"].is_string() || !inbound.contains("port") ||
        !inbound["port"].is_number_integer()) {
        throw std::runtime_error("the first inbound needs a text listen address and an integer port");
    }
    const auto port = inbound["port"].get<std::int64_t>();
    if (port <= 0 || port > 65535) {
        throw std::runtime_error("the first inbound's port is out of range");
    }
    return {inbound["listen"].get<std::string>(), static_cast<int>(port), devcore::Routes(config)};
}

}  // namespace

DEV_CORE_EXPORT char* CGoXrayVersion() {
    // Owned by the library for good; the client never frees it.
    static std::string version = platform::base64Encode(versionText);
    return version.data();
}

DEV_CORE_EXPORT char* CGoRunXray(char* base64Request) {
    const auto started = std::chrono::steady_clock::now();
    try {
        const RunRequest request = readRequest(base64Request);
        const Inbound inbound = readInbound(request.configPath);
        Core& c = core();
        std::lock_guard lock(c.mutex);
        if (c.proxy.running()) {
            // A second run replaces the first, as a restart of the real core would.
            c.proxy.stop();
            log("stopped the previous run");
        }
        c.proxy.start(inbound.listen, inbound.port, inbound.routes,
                      [](const std::string& line) { log(line); });
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.2f", took.count());
        log("HTTP proxy listening on " + inbound.listen + ":" + std::to_string(inbound.port) +
            " (direct, no tunnel; started in " + duration + " ms)");
        return handOver(R"({"success":true})");
    } catch (const std::exception& error) {
        log(std::string("run failed: ") + error.what());
        Json result;
        result["success"] = false;
        result["error"] = error.what();
        return handOver(result.dump());
    }
}

DEV_CORE_EXPORT char* CGoStopXray() {
    static std::string stopped = platform::base64Encode("dev-core stopped");
    static std::string notRunning = platform::base64Encode("dev-core was not running");
    Core& c = core();
    std::lock_guard lock(c.mutex);
    if (!c.proxy.running()) {
        log("stop: not running");
        return notRunning.data();
    }
    c.proxy.stop();
    log("stopped");
    return stopped.data();
}
