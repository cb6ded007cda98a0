/*
 * Checks and reads lists of domain names. The text is cut into lines, each is stripped of its
 * comment and spaces and lower-cased, and what remains must pass the host name check or the whole
 * list is refused. The built-in list goes through the same parser on first use and is then kept
 * for the life of the process.
 */
#include "service/xray/routing_rules.h"

#include "common/app_error.h"

#include <QFile>

namespace {

const QString kSocialDomainsResource = QStringLiteral(":/Kevra/app/assets/routing/social_domains.txt");

// Capitals are refused here, so a caller has to lower-case a name first, as parseDomainList does.
bool isLabelCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

}  // namespace

bool isValidHostName(const QString& name) {
    if (name.isEmpty() || name.size() > 253) return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    if (labels.size() < 2) return false;
    for (const QString& label : labels) {
        // An empty label comes from a leading, trailing or doubled dot: "example.com." splits into
        // "example", "com" and "", and is refused.
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.front() == u'-' || label.back() == u'-') return false;
        for (const QChar c : label) {
            if (!isLabelCharacter(c.unicode())) return false;
        }
    }
    return true;
}

QStringList parseDomainList(const QByteArray& text) {
    QStringList domains;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QByteArray line = lines[index];
        if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
        const QString entry = QString::fromUtf8(line.trimmed()).toLower();
        if (entry.isEmpty()) continue;
        if (!isValidHostName(entry))
            throw AppError(QStringLiteral("Line %1 of the domain list is not a host name").arg(index + 1));
        domains.append(entry);
    }
    return domains;
}

const QStringList& socialNetworkDomains() {
    // If the initialiser throws, the static stays uninitialised and the next call reads the
    // resource again.
    static const QStringList domains = [] {
        QFile file(kSocialDomainsResource);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("The social-network domain list is missing from the resources"));
        return parseDomainList(file.readAll());
    }();
    return domains;
}
