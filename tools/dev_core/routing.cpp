/*
 * Turns a configuration's routing section into an ordered rule list and picks an outbound tag for
 * a host from it. The constructor drops entries it cannot use instead of failing, and the look-up
 * returns the first match or else the default tag. Rule domains and hosts are both lower-cased, so
 * case does not matter.
 */
#include "routing.h"

#include <algorithm>
#include <cctype>

namespace devcore {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// For "example.com", "a.example.com" has its dot at index 1 and matches; "badexample.com" has a
// "d" at index 2 and does not.
bool matchesDomain(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

Routes::Routes(const nlohmann::ordered_json& config) {
    const auto outbounds = config.find("outbounds");
    if (outbounds != config.end() && outbounds->is_array() && !outbounds->empty() &&
        (*outbounds)[0].is_object() && (*outbounds)[0].contains("tag") &&
        (*outbounds)[0]["tag"].is_string()) {
        m_default = (*outbounds)[0]["tag"].get<std::string>();
    }
    const auto routing = config.find("routing");
    if (routing == config.end() || !routing->is_object() || !routing->contains("rules") ||
        !(*routing)["rules"].is_array()) {
        return;
    }
    for (const auto& entry : (*routing)["rules"]) {
        if (!entry.is_object() || !entry.contains("outboundTag") || !entry["outboundTag"].is_string())
            continue;
        Rule rule;
        rule.outbound = entry["outboundTag"].get<std::string>();
        if (entry.contains("domain") && entry["domain"].is_array()) {
            for (const auto& domain : entry["domain"]) {
                if (!domain.is_string()) continue;
                const std::string text = domain.get<std::string>();
                // The prefix is 7 characters long; entries without it are ignored, while the
                // rule's other domains still count.
                if (text.rfind("domain:", 0) == 0) rule.domains.push_back(lowerCase(text.substr(7)));
            }
            if (rule.domains.empty()) continue;  // nothing of it can be honoured
        } else if (entry.contains("network")) {
            // Reached only without a domain array, so a rule with both is judged by its domains.
            rule.anyConnection = true;
        } else {
            continue;
        }
        m_rules.push_back(std::move(rule));
    }
}

std::string Routes::outboundFor(const std::string& host) const {
    const std::string name = lowerCase(host);
    for (const Rule& rule : m_rules) {
        // Ends the search, so rules after a match-any rule never apply.
        if (rule.anyConnection) return rule.outbound;
        for (const std::string& domain : rule.domains) {
            if (matchesDomain(name, domain)) return rule.outbound;
        }
    }
    return m_default;
}

}  // namespace devcore
