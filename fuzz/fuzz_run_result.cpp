// The core library's run result, JSON text that says whether the core started. Refusals
// must be the client's own error; a result that parses is an object, success means exactly
// the boolean true under "success", its printed form is whole, and it survives being
// written and read again.

#include "common/app_error.h"
#include "fuzz_check.h"
#include "service/xray/run_result.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json result;
    try {
        result = parseRunResult(text);
    } catch (const AppError&) {
        return 0;
    }
    FUZZ_CHECK(result.is_object());

    const auto success = result.find("success");
    FUZZ_CHECK(runSucceeded(result) == (success != result.end() && *success == Json(true)));

    const std::string description = describeRunResult(result);
    FUZZ_CHECK(description.size() >= 2 && description.front() == '{' && description.back() == '}');

    FUZZ_CHECK(parseRunResult(result.dump()) == result);
    return 0;
}
