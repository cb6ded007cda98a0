#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/// What the service's preferences ask of the client about where to fetch from.
struct FlagPreferences {
    enum Redirect { NoRedirect = 0, ShouldRedirect = 1, ForceRedirect = 2 };

    /// The endpoint base the service wants to be asked next ("p.u").
    std::optional<QString> baseUrl;
    int redirect = NoRedirect;
};

/// One fetched settings document of the feature-flag service (config_v6).
///
/// The document is checked as a whole when it arrives; a single setting is checked
/// only when it is read, so that one odd setting does not cost the others.
///
/// A setting is evaluated as the service's own SDKs evaluate it without a user object,
/// which this client never has: targeting rules are tried in order, and the first whose
/// conditions all hold serves its value. A condition on a prerequisite flag needs no
/// user and is evaluated (the prerequisite flag itself in the same way); a condition on
/// a user attribute or a segment cannot be evaluated, and its rule is skipped. So are a
/// matching rule's percentage options and the setting's own, which split users. What no
/// rule serves, the setting's plain value does.
class FlagConfig {
public:
    /// Reads a config_v6 document. Raises AppError when it is not JSON or its
    /// preferences or settings map have the wrong shape.
    static FlagConfig parse(const QByteArray& body);

    [[nodiscard]] const FlagPreferences& preferences() const { return m_preferences; }
    /// Setting keys in the order the document lists them.
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] bool contains(const QString& key) const;
    /// The evaluated text value of a present setting. Raises AppError when the setting is
    /// not a text setting, when what it serves is not text, or when it or a prerequisite
    /// flag it depends on is malformed, missing or part of a dependency cycle.
    [[nodiscard]] QString textValue(const QString& key) const;

private:
    /// One evaluation's state: the settings being evaluated above the current one (for the
    /// cycle check), and what each setting evaluated so far serves. Without a user every
    /// setting serves the same value wherever it is asked for, so a setting named by several
    /// conditions is evaluated once: the cost stays linear in the document, where following
    /// every reference again would double with each level of a chain.
    struct Evaluation {
        std::vector<std::string> chain;
        std::unordered_map<std::string, const Json*> served;
    };

    /// What setting `key` serves.
    [[nodiscard]] const Json& evaluate(const std::string& key, Evaluation& evaluation) const;
    [[nodiscard]] const Json& evaluateRules(const std::string& key, const Json& setting,
                                            Evaluation& evaluation) const;
    [[nodiscard]] bool conditionsHold(const std::string& key, const Json& rule, Evaluation& evaluation) const;
    [[nodiscard]] bool prerequisiteHolds(const std::string& key, const Json& condition,
                                         Evaluation& evaluation) const;

    /// The setting of that key, or nullptr.
    [[nodiscard]] const Json* setting(const std::string& key) const;

    FlagPreferences m_preferences;
    Json m_settings = Json::object();
    /// Where each key stands in `m_settings`.
    std::unordered_map<std::string, std::size_t> m_positions;
};
