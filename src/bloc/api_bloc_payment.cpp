// Payment and links: the premium tab's payment page, and the outside links of the settings
// tab and the legal notes.
#include "bloc/api_bloc.h"

#include "bloc/link_opener.h"
#include "common/app_log.h"

#include <QUrl>

#include <optional>

void ApiBloc::fetchPaymentLink(const QString& tariff, const QString& period, const QString& email) {
    const QString token = m_accessToken.isSet() ? m_accessToken.get() : QString();
    sendPaymentLinkEvent(std::make_shared<const FetchPaymentLinkEvent>(tariff, period, email, token));
}

QCoro::Task<> ApiBloc::_onFetchPaymentLink(std::shared_ptr<const FetchPaymentLinkEvent> event,
                                           Emitter emitter) {
    emitter(ApiStates::ApiLoadingPayment);
    // The payment page's address names the user's payment session: the log gets its host only.
    std::optional<QString> pageHost;
    try {
        const PaymentLink link = co_await m_apiClient->fetchPaymentLink(event->period, event->token);
        const std::shared_ptr<LinkOpener> opener = m_linkOpener;
        const QString url = link.url();
        pageHost = QUrl(url).host();
        // Unlike the settings links, a payment page that nobody opened is no success: the
        // user would wait for a browser that never comes.
        const bool canOpen = co_await opener->canOpen(url);
        const bool opened = canOpen && co_await opener->open(url);
        if (!opened) throw AppError(QStringLiteral("Не удалось открыть ") + url);
        emitter(ApiStates::ApiLoadedPayment);
        emitter(ApiStates::ApiLoaded);
    } catch (...) {
        if (!pageHost) {
            qCWarning(lcController).noquote() << currentErrorMessage();
        } else if (pageHost->isEmpty()) {
            qCWarning(lcController).noquote() << QStringLiteral("The payment page could not be opened");
        } else {
            qCWarning(lcController).noquote()
                << QStringLiteral("The payment page could not be opened (%1)").arg(*pageHost);
        }
        emitter(ApiStates::ApiErrorPayment);
    }
}

QCoro::Task<> ApiBloc::_openLink(QString link) {
    const std::shared_ptr<LinkOpener> opener = m_linkOpener;
    if (!co_await opener->canOpen(link)) throw AppError(QStringLiteral("Не удалось открыть ") + link);
    co_await opener->open(link);
}

QCoro::Task<> ApiBloc::openTelegramChannel() {
    return _openLink(telegramChannelUrl);
}
QCoro::Task<> ApiBloc::openTelegramSupport() {
    return _openLink(telegramSupportUrl);
}
QCoro::Task<> ApiBloc::openTermsOfUse() {
    return _openLink(termsOfUseUrl);
}
QCoro::Task<> ApiBloc::openPrivacyPolicy() {
    return _openLink(privacyPolicyUrl);
}

namespace {

// The screens start a link and do not wait for it; a failure goes to the diagnostic
// output only.
QCoro::Task<> reportLinkFailure(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcController).noquote() << currentErrorMessage();
    }
}

}  // namespace

void ApiBloc::launchTelegramChannel() {
    reportLinkFailure(openTelegramChannel());
}
void ApiBloc::launchTelegramSupport() {
    reportLinkFailure(openTelegramSupport());
}
void ApiBloc::launchTermsOfUse() {
    reportLinkFailure(openTermsOfUse());
}
void ApiBloc::launchPrivacyPolicy() {
    reportLinkFailure(openPrivacyPolicy());
}
