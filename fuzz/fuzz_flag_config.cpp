// The feature-flag document: parsed, then `baseurlwindows` read as text, as start-up does.
// Refusals must be the client's own error (never another exception or a crash), a document
// that parses must have sane preferences and consistent keys, and reading is repeatable.

#include "common/app_error.h"
#include "fuzz_check.h"
#include "service/feature_flags/flag_config.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<FlagConfig> config;
    try {
        config = FlagConfig::parse(body);
    } catch (const AppError&) {
        return 0;
    }

    const FlagPreferences& preferences = config->preferences();
    FUZZ_CHECK(preferences.redirect >= FlagPreferences::NoRedirect &&
               preferences.redirect <= FlagPreferences::ForceRedirect);
    const QStringList keys = config->keys();
    for (const QString& key : keys) FUZZ_CHECK(config->contains(key));

    const QString setting = QStringLiteral("baseurlwindows");
    FUZZ_CHECK(config->contains(setting) == keys.contains(setting));
    if (!config->contains(setting)) return 0;

    const auto read = [&]() -> std::optional<QString> {
        try {
            return config->textValue(setting);
        } catch (const AppError&) {
            return std::nullopt;
        }
    };
    const std::optional<QString> first = read();
    FUZZ_CHECK(first == read());
    return 0;
}
