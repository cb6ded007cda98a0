#pragma once

#include <nlohmann/json.hpp>

/// JSON as the backend and the core speak it: members keep their order, and integers
/// stay apart from floating-point numbers.
using Json = nlohmann::ordered_json;
