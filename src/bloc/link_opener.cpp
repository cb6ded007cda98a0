/*
 * Passes only web links to the desktop; open() repeats the check itself, so canOpen() need not
 * come first.
 */
#include "bloc/link_opener.h"

#include <QDesktopServices>
#include <QUrl>

bool DesktopLinkOpener::isWebLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "https:pay" parses but names no host, so it is refused.
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QCoro::Task<bool> DesktopLinkOpener::canOpen(QString link) {
    co_return isWebLink(link);
}

QCoro::Task<bool> DesktopLinkOpener::open(QString link) {
    if (!isWebLink(link)) co_return false;
    co_return QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}
