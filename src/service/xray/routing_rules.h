#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// Reads a domain list: one domain a line, "#" starts a comment, blank lines are skipped,
/// letters are lower-cased. Raises an error naming the line of an entry that is not a valid
/// host name (letters, digits and hyphens in dot-separated labels of 1 to 63 characters, no
/// hyphen at either end of a label, at least two labels, at most 253 characters).
[[nodiscard]] QStringList parseDomainList(const QByteArray& text);

[[nodiscard]] bool isValidHostName(const QString& name);

/// The domains that the "social networks only" mode sends through the tunnel, read once from
/// the client's resources.
[[nodiscard]] const QStringList& socialNetworkDomains();
