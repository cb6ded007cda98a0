#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <optional>

namespace devbackend {

using Json = nlohmann::ordered_json;

/// The signed-in user's profile: a premium account, so the power button works.
[[nodiscard]] Json premiumProfile(const QString& accountId);

/// The location list: several countries with real flag codes and pings in every colour band.
[[nodiscard]] Json locationList();

/// Sample connection parameters for a location's `country` key; nullopt for an unknown key.
/// They point at no real server: the development core reads only the local inbound.
[[nodiscard]] std::optional<Json> connectionFor(const QString& country);

/// The payment periods the premium tab offers, and their Russian labels for the demo page.
[[nodiscard]] const QStringList& paymentPeriods();
[[nodiscard]] QString periodLabel(const QString& period);

}  // namespace devbackend
