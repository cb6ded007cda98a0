#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace devcore {

/// The part of the core's routing the development core honours: rules with plain domain
/// entries ("domain:example.com" matches the name and every name under it) and rules that
/// match any connection ("network"), taken in order; with no match, the first outbound.
class Routes {
public:
    Routes() = default;
    /// Reads "routing.rules" and the first outbound's tag from a configuration; what it
    /// cannot honour (IP rules, geosite, regular expressions) is skipped.
    explicit Routes(const nlohmann::ordered_json& config);

    /// The outbound tag the rules choose for a connection to `host`.
    [[nodiscard]] std::string outboundFor(const std::string& host) const;

private:
    struct Rule {
        std::vector<std::string> domains;
        bool anyConnection = false;
        std::string outbound;
    };
    std::vector<Rule> m_rules;
    std::string m_default = "proxy";
};

}  // namespace devcore
