#include "service/feature_flags/flag_config.h"

#include "common/app_error.h"
#include "service/transfer/server_text.h"

#include <algorithm>

namespace {

constexpr int kBoolType = 0;
constexpr int kTextType = 1;
constexpr int kIntType = 2;
constexpr int kDoubleType = 3;

/// Comparators of a prerequisite flag condition.
constexpr long long kEquals = 0;
constexpr long long kNotEquals = 1;

/// A chain of prerequisite flags deeper than this is refused rather than followed, so that
/// a hostile document cannot exhaust the stack. Real ones are a few levels deep.
constexpr std::size_t kMaxPrerequisiteDepth = 64;

/// The member, or nullptr when it is absent or null: the service writes both for "none".
const Json* present(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

/// A setting key of the document as an error text quotes it.
QString keyText(const std::string& key) {
    return serverExcerpt(QByteArray::fromStdString(key));
}

AppError malformed(const std::string& key, const char* what) {
    return AppError(
        QStringLiteral("Setting '%1' is malformed: %2.").arg(keyText(key), QString::fromLatin1(what)));
}

/// The value inside a value object "v": its first member of "b", "s", "i" and "d" that is
/// not null, as the SDKs unwrap it. It must be a boolean, a text or a number.
const Json& servedValue(const std::string& key, const Json* value) {
    if (value == nullptr || !value->is_object()) throw malformed(key, "a value \"v\" is not an object");
    for (const char* member : {"b", "s", "i", "d"}) {
        const Json* inner = present(*value, member);
        if (inner == nullptr) continue;
        if (!inner->is_boolean() && !inner->is_string() && !inner->is_number()) {
            throw malformed(key, "a value is neither a boolean, a text nor a number");
        }
        return *inner;
    }
    throw malformed(key, "a value \"v\" holds nothing");
}

enum class ValueKind { Boolean, Text, Number };

ValueKind kindOf(const Json& value) {
    if (value.is_boolean()) return ValueKind::Boolean;
    return value.is_string() ? ValueKind::Text : ValueKind::Number;
}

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
        throw AppError(jsonErrorText(error));
    }
    if (!document.is_object()) throw AppError(QStringLiteral("the document is not a JSON object"));

    FlagConfig config;
    config.m_preferences = readPreferences(document);
    if (const auto settings = document.find("f"); settings != document.end() && !settings->is_null()) {
        if (!settings->is_object()) throw AppError(QStringLiteral("the settings \"f\" are not an object"));
        config.m_settings = std::move(*settings);
    }
    // The document's own map looks keys up one by one; a large one would make every
    // prerequisite look-up cost its size.
    const auto& entries = config.m_settings.get_ref<const Json::object_t&>();
    config.m_positions.reserve(entries.size());
    for (std::size_t position = 0; position < entries.size(); ++position) {
        config.m_positions.emplace((entries.begin() + static_cast<std::ptrdiff_t>(position))->first,
                                   position);
    }
    return config;
}

QStringList FlagConfig::keys() const {
    QStringList keys;
    for (const auto& [key, setting] : m_settings.items()) keys.append(QString::fromStdString(key));
    return keys;
}

bool FlagConfig::contains(const QString& key) const {
    return setting(key.toStdString()) != nullptr;
}

const Json* FlagConfig::setting(const std::string& key) const {
    const auto found = m_positions.find(key);
    if (found == m_positions.end()) return nullptr;
    const auto& entries = m_settings.get_ref<const Json::object_t&>();
    return &(entries.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
}

QString FlagConfig::textValue(const QString& key) const {
    const Json* found = this->setting(key.toStdString());
    if (found == nullptr) throw AppError(QStringLiteral("Setting '%1' is missing.").arg(key));
    const Json& setting = *found;
    if (!setting.is_object()) throw AppError(QStringLiteral("Setting '%1' is not an object.").arg(key));

    // The type is the setting's promise; the value it serves must keep it.
    const auto type = setting.find("t");
    if (type == setting.end() || !type->is_number_integer()) {
        throw AppError(QStringLiteral("Setting '%1' has no valid type \"t\".").arg(key));
    }
    const int settingType = static_cast<int>(type->get<long long>());
    if (settingType != kTextType) {
        throw AppError(QStringLiteral("Setting '%1' is of type %2, but a text value was requested.")
                           .arg(key, typeName(settingType)));
    }

    Evaluation evaluation;
    const Json& value = evaluate(key.toStdString(), evaluation);
    if (!value.is_string()) {
        throw AppError(QStringLiteral("Setting '%1' has no text value: it serves %2.")
                           .arg(key, QString::fromLatin1(value.type_name())));
    }
    return QString::fromStdString(value.get<std::string>());
}

const Json& FlagConfig::evaluate(const std::string& key, Evaluation& evaluation) const {
    if (const auto done = evaluation.served.find(key); done != evaluation.served.end()) return *done->second;
    const Json* found = this->setting(key);
    if (found == nullptr) {
        throw AppError(QStringLiteral("Prerequisite flag '%1' is missing.").arg(keyText(key)));
    }
    const Json& setting = *found;
    if (!setting.is_object()) {
        throw AppError(QStringLiteral("Setting '%1' is not an object.").arg(keyText(key)));
    }
    if (evaluation.chain.size() >= kMaxPrerequisiteDepth) {
        throw AppError(QStringLiteral("Prerequisite flags are nested deeper than %1 levels.")
                           .arg(kMaxPrerequisiteDepth));
    }
    evaluation.chain.push_back(key);
    const Json& value = evaluateRules(key, setting, evaluation);
    evaluation.chain.pop_back();
    // Only a finished evaluation is kept: a failure ends the whole evaluation anyway.
    evaluation.served.emplace(key, &value);
    return value;
}

const Json& FlagConfig::evaluateRules(const std::string& key, const Json& setting,
                                      Evaluation& evaluation) const {
    const Json* rules = present(setting, "r");
    if (rules != nullptr) {
        if (!rules->is_array()) throw malformed(key, "its targeting rules \"r\" are not a list");
        for (const Json& rule : *rules) {
            if (!rule.is_object()) throw malformed(key, "a targeting rule is not an object");
            if (!conditionsHold(key, rule, evaluation)) continue;
            // Percentage options split users; without a user the rule serves nothing.
            if (present(rule, "p") != nullptr) continue;
            const Json* served = present(rule, "s");
            if (served == nullptr || !served->is_object()) {
                throw malformed(key, "a targeting rule serves no value \"s\"");
            }
            return servedValue(key, present(*served, "v"));
        }
    }
    // The setting's own percentage options "p" are skipped for the same reason.
    return servedValue(key, present(setting, "v"));
}

bool FlagConfig::conditionsHold(const std::string& key, const Json& rule, Evaluation& evaluation) const {
    const Json* conditions = present(rule, "c");
    if (conditions == nullptr) return true;  // a rule without conditions always applies
    if (!conditions->is_array())
        throw malformed(key, "the conditions \"c\" of a targeting rule are not a list");
    // Conditions are joined by AND and read in order; the first that does not hold ends
    // the rule, so what follows it is never looked at.
    for (const Json& condition : *conditions) {
        if (!condition.is_object()) throw malformed(key, "a condition is not an object");
        if (present(condition, "u") != nullptr) return false;  // a user attribute: no user
        if (const Json* prerequisite = present(condition, "p")) {
            if (!prerequisiteHolds(key, *prerequisite, evaluation)) return false;
            continue;
        }
        if (present(condition, "s") != nullptr) return false;  // a segment of users: no user
        throw malformed(key, "a condition is neither a user, a prerequisite flag nor a segment condition");
    }
    return true;
}

bool FlagConfig::prerequisiteHolds(const std::string& key, const Json& condition,
                                   Evaluation& evaluation) const {
    if (!condition.is_object()) throw malformed(key, "a prerequisite flag condition is not an object");
    const Json* flag = present(condition, "f");
    if (flag == nullptr || !flag->is_string())
        throw malformed(key, "a prerequisite flag condition names no flag");
    const std::string& flagKey = flag->get_ref<const std::string&>();
    const auto& chain = evaluation.chain;
    if (std::find(chain.begin(), chain.end(), flagKey) != chain.end()) {
        QStringList cycle;
        for (const std::string& link : chain) cycle.append(QString::fromStdString(link));
        cycle.append(QString::fromStdString(flagKey));
        // The keys are the document's, of any length and number: the list is cut too.
        throw AppError(QStringLiteral("Circular dependency between prerequisite flags: %1.")
                           .arg(serverExcerpt(cycle.join(QStringLiteral(" -> ")))));
    }
    const Json& expected = servedValue(key, present(condition, "v"));
    const Json* comparator = present(condition, "c");
    if (comparator == nullptr || !comparator->is_number_integer()) {
        throw malformed(key, "a prerequisite flag condition has no comparator \"c\"");
    }
    const auto how = comparator->get<long long>();
    if (how != kEquals && how != kNotEquals) {
        throw malformed(key, "a prerequisite flag condition has an unknown comparator");
    }

    const Json& actual = evaluate(flagKey, evaluation);
    if (kindOf(actual) != kindOf(expected)) {
        throw AppError(
            QStringLiteral("Prerequisite flag '%1' serves a %2, but the condition compares it with a %3.")
                .arg(keyText(flagKey), QString::fromLatin1(actual.type_name()),
                     QString::fromLatin1(expected.type_name())));
    }
    const bool equal =
        actual.is_number() ? actual.get<double>() == expected.get<double>() : actual == expected;
    return how == kEquals ? equal : !equal;
}
