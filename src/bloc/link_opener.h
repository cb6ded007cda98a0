#pragma once

#include <QCoroTask>
#include <QString>

/// The OS's link-opening service, behind a seam so that tests can stand in for the browser.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;

    /// Whether the system has a handler for the link.
    virtual QCoro::Task<bool> canOpen(QString link) = 0;
    /// Hands the link to the system's default handler; answers whether it was launched.
    virtual QCoro::Task<bool> open(QString link) = 0;
};

/// Opens web links with the desktop's default browser. Only http and https links are
/// ever handed over: the addresses come partly from the backend, and any other scheme
/// could make the OS launch a local program.
class DesktopLinkOpener : public LinkOpener {
public:
    QCoro::Task<bool> canOpen(QString link) override;
    QCoro::Task<bool> open(QString link) override;

    /// True for absolute http and https links with a host.
    [[nodiscard]] static bool isWebLink(const QString& link);
};
