/*
 * Builds the machine's DeviceInformation from small text files: an id file for machineId, an
 * os-release file for the product name and release. readDeviceInformation walks the candidate
 * paths in order, cleans the id with trim and hands os-release text to parseOsRelease. When no
 * system id is usable it falls back to generatedId, which may create a file, so reading can write
 * to disk. A missing id is fatal, whereas missing release data leaves defaults.
 * readSystemDeviceInformation runs this with the standard paths and the per-user fallback file.
 */
#include "platform/posix/linux_device_information.h"

#include "platform/platform_error.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

namespace platform::posix {
namespace {

constexpr std::string_view whitespace = " \t\r\n\v\f";

// Returns nullopt for a file that cannot be opened, which lets callers move on to the next
// candidate. An empty file is a success with empty text, so callers check the content themselves.
std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return content.str();
}

// The result is a view into the caller's text and must not outlive it, so the ids found this way
// are copied into strings. Text of whitespace alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

bool isValidKey(std::string_view key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) {
        return false;
    }
    for (const char c : key) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

/// Unquotes one shell-style value; nullopt when a quote is left open.
std::optional<std::string> unquoteValue(std::string_view raw) {
    // Quoted and bare pieces next to each other are joined, as in a shell: a'b c'"d" gives ab cd.
    std::string value;
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '\'') {
            const auto end = raw.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            value.append(raw.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < raw.size()) {
                const char d = raw[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside double quotes only these characters are escaped; any other backslash
                // stands for itself.
                if (d == '\\' && i + 1 < raw.size() &&
                    std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
                    value += raw[i + 1];
                    i += 2;
                    continue;
                }
                value += d;
                ++i;
            }
            if (!closed) {
                return std::nullopt;
            }
        } else if (c == '\\' && i + 1 < raw.size()) {
            // Outside quotes a backslash protects whatever character follows; one at the very end
            // falls through and is kept.
            value += raw[i + 1];
            i += 2;
        } else {
            value += c;
            ++i;
        }
    }
    return value;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t lineStart = 0;
    // With no newline left, lineEnd becomes text.size(), so lineStart lands one past it and ends
    // the loop. A lineStart equal to text.size() is still a valid substr start and gives an empty
    // line.
    while (lineStart <= text.size()) {
        auto lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const auto line = trim(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const auto key = line.substr(0, equals);
        if (!isValidKey(key)) {
            continue;
        }
        if (auto value = unquoteValue(line.substr(equals + 1))) {
            // A repeated key overwrites the earlier one, so the last well-formed assignment wins.
            values[std::string(key)] = std::move(*value);
        }
    }
    return values;
}

std::string defaultGeneratedIdFile() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Relative or empty values are ignored, so the id file never depends on the current folder.
    if (dataHome != nullptr && *dataHome == '/') {
        return std::string(dataHome) + "/Kevra/machine-id";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        return std::string(home) + "/.local/share/Kevra/machine-id";
    }
    return {};
}

namespace {

/// 128 random bits as 32 lower-case hex digits, the form of a system machine id.
std::string randomId() {
    std::random_device source;
    std::string id;
    static constexpr char hexDigits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        // Each of the four draws gives eight digits, lowest four bits first: 0x1F would begin with
        // "f1".
        std::uint32_t bits = source();
        for (int j = 0; j < 8; ++j) {
            id += hexDigits[bits & 0xF];
            bits >>= 4;
        }
    }
    return id;
}

/// The id kept in `path`, made and stored there first if the file holds none.
std::optional<std::string> generatedId(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (const auto content = readWholeFile(path)) {
        const auto id = trim(*content);
        if (!id.empty()) {
            return std::string(id);
        }
    }
    std::error_code error;
    // A failure here needs no check of its own: without the folder the file cannot be opened, and
    // the test after close() catches that.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    const std::string id = randomId();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << id << '\n';
    // Closing flushes the buffer, so the test that follows also sees a write that failed late,
    // such as on a full disk. An id that was not stored is not returned, since the next run would
    // make a different one.
    file.close();
    if (!file) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

DeviceInformation readDeviceInformation(const DeviceInformationFiles& files) {
    DeviceInformation information;

    for (const auto& path : files.machineIdFiles) {
        if (const auto content = readWholeFile(path)) {
            const auto id = trim(*content);
            // systemd writes "uninitialized" until the first boot has completed.
            if (!id.empty() && id != "uninitialized") {
                information.machineId = std::string(id);
                break;
            }
        }
    }
    if (information.machineId.empty()) {
        if (auto id = generatedId(files.generatedIdFile)) {
            information.machineId = std::move(*id);
        }
    }
    if (information.machineId.empty()) {
        std::string tried;
        for (const auto& path : files.machineIdFiles) {
            tried += (tried.empty() ? "" : ", ") + path;
        }
        if (!files.generatedIdFile.empty()) {
            tried += ", " + files.generatedIdFile;
        }
        throw PlatformError("Cannot read the machine id (tried: " + tried + ")");
    }

    information.productName = "Linux";
    for (const auto& path : files.osReleaseFiles) {
        if (const auto content = readWholeFile(path)) {
            const auto values = parseOsRelease(*content);
            // An empty NAME keeps the default, while an empty VERSION_ID has the same effect as a
            // missing one.
            if (const auto name = values.find("NAME"); name != values.end() && !name->second.empty()) {
                information.productName = name->second;
            }
            if (const auto version = values.find("VERSION_ID"); version != values.end()) {
                information.releaseId = version->second;
            }
            break;
        }
    }
    return information;
}

}  // namespace platform::posix

namespace platform {

DeviceInformation readSystemDeviceInformation() {
    posix::DeviceInformationFiles files;
    files.generatedIdFile = posix::defaultGeneratedIdFile();
    return posix::readDeviceInformation(files);
}

}  // namespace platform
