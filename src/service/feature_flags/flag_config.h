#pragma once

#include "api_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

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
/// only when it is read, so that one odd setting does not cost the others. Targeting
/// rules and percentage options need a user object, which this client never has:
/// they are skipped and the setting's plain value is served.
class FlagConfig {
public:
    /// Reads a config_v6 document. Raises AppError when it is not JSON or its
    /// preferences or settings map have the wrong shape.
    static FlagConfig parse(const QByteArray& body);

    [[nodiscard]] const FlagPreferences& preferences() const { return m_preferences; }
    /// Setting keys in the order the document lists them.
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] bool contains(const QString& key) const;
    /// The text value of a present setting. Raises AppError when the setting is not a
    /// text setting or its value is malformed.
    [[nodiscard]] QString textValue(const QString& key) const;

private:
    FlagPreferences m_preferences;
    Json m_settings = Json::object();
};
