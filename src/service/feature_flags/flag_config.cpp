#include "flag_config.h"

#include "app_error.h"

namespace {

constexpr int kBoolType = 0;
constexpr int kTextType = 1;
constexpr int kIntType = 2;
constexpr int kDoubleType = 3;

QString typeName(int type) {
    switch (type) {
        case kBoolType:
            return QStringLiteral("boolean");
        case kTextType:
            return QStringLiteral("text");
        case kIntType:
            return QStringLiteral("whole number");
        case kDoubleType:
            return QStringLiteral("decimal number");
        default:
            return QStringLiteral("unknown (%1)").arg(type);
    }
}

FlagPreferences readPreferences(const Json& document) {
    FlagPreferences preferences;
    const auto found = document.find("p");
    if (found == document.end() || found->is_null()) return preferences;
    if (!found->is_object()) throw AppError(QStringLiteral("the preferences \"p\" are not an object"));

    if (const auto url = found->find("u"); url != found->end() && !url->is_null()) {
        if (!url->is_string()) throw AppError(QStringLiteral("the preference \"p.u\" is not text"));
        preferences.baseUrl = QString::fromStdString(url->get<std::string>());
    }
    if (const auto redirect = found->find("r"); redirect != found->end() && !redirect->is_null()) {
        if (!redirect->is_number_integer())
            throw AppError(QStringLiteral("the preference \"p.r\" is not a number"));
        const auto value = redirect->get<long long>();
        if (value < FlagPreferences::NoRedirect || value > FlagPreferences::ForceRedirect) {
            throw AppError(QStringLiteral("the preference \"p.r\" has the unknown value %1").arg(value));
        }
        preferences.redirect = static_cast<int>(value);
    }
    return preferences;
}

}  // namespace

FlagConfig FlagConfig::parse(const QByteArray& body) {
    Json document;
    try {
        document = Json::parse(body.constBegin(), body.constEnd());
    } catch (const Json::exception& error) {
        throw AppError(QString::fromUtf8(error.what()));
    }
    if (!document.is_object()) throw AppError(QStringLiteral("the document is not a JSON object"));

    FlagConfig config;
    config.m_preferences = readPreferences(document);
    if (const auto settings = document.find("f"); settings != document.end() && !settings->is_null()) {
        if (!settings->is_object()) throw AppError(QStringLiteral("the settings \"f\" are not an object"));
        config.m_settings = std::move(*settings);
    }
    return config;
}

QStringList FlagConfig::keys() const {
    QStringList keys;
    for (const auto& [key, setting] : m_settings.items()) keys.append(QString::fromStdString(key));
    return keys;
}

bool FlagConfig::contains(const QString& key) const {
    return m_settings.contains(key.toStdString());
}

QString FlagConfig::textValue(const QString& key) const {
    const Json& setting = m_settings.at(key.toStdString());
    if (!setting.is_object()) throw AppError(QStringLiteral("Setting '%1' is not an object.").arg(key));

    const auto type = setting.find("t");
    if (type == setting.end() || !type->is_number_integer()) {
        throw AppError(QStringLiteral("Setting '%1' has no valid type \"t\".").arg(key));
    }
    const int settingType = static_cast<int>(type->get<long long>());
    if (settingType != kTextType) {
        throw AppError(QStringLiteral("Setting '%1' is of type %2, but a text value was requested.")
                           .arg(key, typeName(settingType)));
    }

    // Only the served value matters here: rules "r" and percentage options "p" need a
    // user object and are skipped.
    const auto value = setting.find("v");
    if (value == setting.end() || !value->is_object()) {
        throw AppError(QStringLiteral("Setting '%1' has no value \"v\".").arg(key));
    }
    const auto text = value->find("s");
    if (text == value->end() || !text->is_string()) {
        throw AppError(QStringLiteral("Setting '%1' has no text value \"v.s\".").arg(key));
    }
    return QString::fromStdString(text->get<std::string>());
}
