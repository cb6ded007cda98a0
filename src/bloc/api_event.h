#pragma once

#include <QString>

/// Base of everything a screen can send to the controller.
struct ApiEvent {
    virtual ~ApiEvent() = default;
};

/// Sent once by the loading screen when it is first shown.
struct InitializeAppEvent : ApiEvent {};
/// The loading screen's retry after a failed start-up loading.
struct ApiReloadedAuthEvent : ApiEvent {};
/// The home tab's power button (only for users whose status is not "free").
struct TogglePowerButtonEvent : ApiEvent {};
/// The premium tab's "Продолжить".
struct FetchPaymentLinkEvent : ApiEvent {
    FetchPaymentLinkEvent(QString tariff, QString period, QString email, QString token)
        : tariff(std::move(tariff)),
          period(std::move(period)),
          email(std::move(email)),
          token(std::move(token)) {}
    QString tariff;
    QString period;
    QString email;
    QString token;
};
/// The error dialogs of the home and premium tabs: back to the loaded look.
struct ApiReloadedEvent : ApiEvent {};
/// Kept for completeness of the controller's protocol; no screen sends these.
struct AuthenticateEvent : ApiEvent {};
struct FetchUserProfileEvent : ApiEvent {};
struct FetchLocationList : ApiEvent {};
