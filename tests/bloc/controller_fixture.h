#pragma once

// What the controller's flow tests share: a backend's answers, a recording browser, and the
// device the sign-in reports.
#include "bloc/api_state.h"
#include "platform/device_information.h"
#include "fake_http_server.h"
#include "common/link_opener.h"

#include <QByteArray>
#include <QList>
#include <QSignalSpy>
#include <QStringList>

namespace controller_fixture {

inline const QByteArray profileJson =
    "{\"user_id\":\"abc-def\",\"status\":\"premium\",\"duration\":null,\"end_date\":null,"
    "\"config\":{\"traffic_limit\":100,\"used_traffic\":5},\"auto_renewal\":false,\"created_at\":\"2024-01-02T03:04:05Z\"}";
inline const QByteArray connectJson =
    "{\"config\":{\"uuid\":\"u-1\",\"server\":\"203.0.113.5\",\"port\":\"443\",\"sni\":\"sni.example\",\"pbk\":\"KEY\"}}";

inline FakeHttpServer::Reply json(QByteArray body, int status = 200) {
    return FakeHttpServer::Reply::with(status, "application/json", std::move(body));
}

/// Every operation answered at once: the token "tok-1", `profileJson`, the given location
/// list, `connectJson` and a payment link.
inline void routeEverything(FakeHttpServer& backend, const QByteArray& locationList) {
    backend.setRoute("POST", QStringLiteral("/auth/users/tokens"), json("{\"access_token\":\"tok-1\"}"));
    backend.setRoute("POST", QStringLiteral("/auth/users/me"), json(profileJson));
    backend.setRoute("POST", QStringLiteral("/location/list"), json(locationList));
    backend.setRoute("POST", QStringLiteral("/config/connect"), json(connectJson));
    backend.setRoute("POST", QStringLiteral("/payment/"), json("{\"url\":\"https://pay.example/p?id=1\"}"));
}

/// The machine the sign-in describes.
inline platform::DeviceInformation testDevice() {
    platform::DeviceInformation information;
    information.machineId = "{ABC-DEF}";
    information.productName = "Test Box";
    information.releaseId = "22H2";
    return information;
}

/// Stands in for the browser: records what it was handed.
class RecordingOpener : public LinkOpener {
public:
    QCoro::Task<bool> canOpen(QString link) override { co_return DesktopLinkOpener::isWebLink(link); }
    QCoro::Task<bool> open(QString link) override {
        opened.append(link);
        co_return openAnswer;
    }
    QStringList opened;
    bool openAnswer = true;
};

/// The states a spy on `stateChanged` saw, in order.
inline QList<ApiState> statesOf(const QSignalSpy& spy) {
    QList<ApiState> list;
    for (const auto& arguments : spy) list.append(arguments.at(0).value<ApiState>());
    return list;
}

}  // namespace controller_fixture
