#pragma once

#include "common/json.h"

#include <string>

// The core library's run result: JSON text that the library hands back from its run call.
// It comes from outside the client, so it is read strictly and never trusted to be small
// or well-formed.

/// Parses the run result. Raises AppError when it is not JSON or not a JSON object.
[[nodiscard]] Json parseRunResult(const std::string& text);

/// Whether the core reports that it has started: the member "success" is the boolean true.
[[nodiscard]] bool runSucceeded(const Json& result);

/// The run result in the form it is printed: members between braces as "key: value",
/// separated by ", ", texts without quotation marks, nested values in the same form.
[[nodiscard]] std::string describeRunResult(const Json& result);
