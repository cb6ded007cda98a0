// The seven backend records. The first input byte picks the record, the rest is the JSON
// answer. A record that is built must, written back as JSON (by its own toJson where it has
// one) and read again, give the same record; refusals must be the client's own error.

#include "common/app_error.h"
#include "date_time_text.h"
#include "fuzz_check.h"
#include "service/api/model/api_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// The four records without a written form are written here, key by key.
Json write(const AuthToken& token) {
    return Json{{"access_token", utf8(token.accessToken())}};
}

Json write(const Config& config) {
    return Json{{"traffic_limit", config.trafficLimit()}, {"used_traffic", config.usedTraffic()}};
}

Json write(const UserProfile& profile) {
    Json json = Json::object();
    json["user_id"] = utf8(profile.userId());
    json["status"] = utf8(profile.status());
    json["duration"] = optionalText(profile.duration());
    json["end_date"] = optionalText(profile.endDate());
    json["config"] = write(profile.config());
    json["auto_renewal"] = profile.autoRenewal();
    json["created_at"] = utf8(fuzzing::writeDateTime(profile.createdAt()));
    return json;
}

Json write(const PaymentLink& link) {
    return Json{{"url", utf8(link.url())}};
}

// The other three have toJson, which is what is checked.
Json write(const Location& location) {
    return location.toJson();
}

Json write(const LocationList& list) {
    return list.toJson();
}

Json write(const ConfigLocation& location) {
    return location.toJson();
}

bool same(const AuthToken& a, const AuthToken& b) {
    return a.accessToken() == b.accessToken();
}

bool same(const Config& a, const Config& b) {
    return a.trafficLimit() == b.trafficLimit() && a.usedTraffic() == b.usedTraffic();
}

bool same(const UserProfile& a, const UserProfile& b) {
    return a.userId() == b.userId() && a.status() == b.status() && a.duration() == b.duration() &&
           a.endDate() == b.endDate() && same(a.config(), b.config()) && a.autoRenewal() == b.autoRenewal() &&
           a.createdAt().isValid() && b.createdAt().isValid() &&
           a.createdAt().toMSecsSinceEpoch() == b.createdAt().toMSecsSinceEpoch();
}

bool same(const Location& a, const Location& b) {
    return a == b;
}

bool same(const LocationList& a, const LocationList& b) {
    return a.locationList() == b.locationList();
}

bool same(const ConfigLocation& a, const ConfigLocation& b) {
    return a.uuid() == b.uuid() && a.server() == b.server() && a.port() == b.port() && a.sni() == b.sni() &&
           a.pbk() == b.pbk();
}

bool same(const PaymentLink& a, const PaymentLink& b) {
    return a.url() == b.url();
}

template <typename Record>
void roundTrip(const Json& answer) {
    std::optional<Record> record;
    try {
        record = Record::fromJson(answer);
    } catch (const AppError&) {
        return;  // refused as a whole: fine
    }
    const std::string written = write(*record).dump();
    const Json reread = Json::parse(written);
    try {
        FUZZ_CHECK(same(*record, Record::fromJson(reread)));
    } catch (const AppError& error) {
        std::fprintf(stderr, "a written record was refused: %s\n%s\n", error.what(), written.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Json answer = Json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded()) return 0;
    switch (data[0] % 7) {
        case 0:
            roundTrip<AuthToken>(answer);
            break;
        case 1:
            roundTrip<Config>(answer);
            break;
        case 2:
            roundTrip<UserProfile>(answer);
            break;
        case 3:
            roundTrip<Location>(answer);
            break;
        case 4:
            roundTrip<LocationList>(answer);
            break;
        case 5:
            roundTrip<ConfigLocation>(answer);
            break;
        default:
            roundTrip<PaymentLink>(answer);
            break;
    }
    return 0;
}
