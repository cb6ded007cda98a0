/*
 * Turns the core's JSON answer into a checked object, a yes or no, and a printable line. Parsing
 * comes first and lets only an object through; the other two functions then read that object
 * without changing it.
 */
#include "service/xray/run_result.h"

#include "common/app_error.h"

namespace {

// Appends to one shared string while recursing, so nested values need no temporary strings. For
// example, {"error":{"code":5}} becomes {error: {code: 5}}.
void appendDescription(const Json& value, std::string& out) {
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += key;
            out += ": ";
            appendDescription(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            appendDescription(element, out);
        }
        out += ']';
    } else {
        // Numbers, booleans and null end up here, where dump() adds no quotation marks; a string
        // would gain them, which is why strings are handled first.
        out += value.dump();
    }
}

}  // namespace

Json parseRunResult(const std::string& text) {
    Json result;
    try {
        result = Json::parse(text);
    } catch (const Json::parse_error& error) {
        // This handler must stay ahead of the general one, which is its base class and would
        // otherwise take syntax errors too and lose the byte position.
        throw AppError(
            QStringLiteral("The core's run result is not valid JSON (at byte %1)").arg(error.byte));
    } catch (const Json::exception& error) {
        // Not only syntax: a number too large for any number type is refused as well.
        throw AppError(QStringLiteral("The core's run result is not valid JSON: %1")
                           .arg(QString::fromUtf8(error.what())));
    }
    if (!result.is_object()) throw AppError(QStringLiteral("The core's run result is not a JSON object"));
    return result;
}

bool runSucceeded(const Json& result) {
    const auto success = result.find("success");
    // The type is tested before the value is read, since get<bool>() throws on other types. A
    // missing member, the number 1 or the text "true" all count as not started.
    return success != result.end() && success->is_boolean() && success->get<bool>();
}

std::string describeRunResult(const Json& result) {
    std::string out;
    appendDescription(result, out);
    return out;
}
