// The domain list of the "social networks only" mode: the file the client ships, and its reader.
#include "common/app_error.h"
#include "service/xray/routing_rules.h"

#include <QSet>
#include <QTest>

class RoutingRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Each entry goes to the reader's own check, so the list meets the rule that parseDomainList
    // applies. qPrintable puts the offending name into the failure report.
    void theShippedListHoldsOnlyHostNamesAndCoversTheNetworks() {
        const QStringList& domains = socialNetworkDomains();
        for (const QString& domain : domains) QVERIFY2(isValidHostName(domain), qPrintable(domain));
        // A set drops repeats, so the two sizes agree only when no domain is listed twice.
        QCOMPARE(QSet<QString>(domains.cbegin(), domains.cend()).size(), domains.size());
        // What the help sheet promises: YouTube with its video and image hosts, and the big networks.
        for (const char* domain :
             {"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com", "instagram.com", "cdninstagram.com",
              "facebook.com", "fbcdn.net", "whatsapp.com", "whatsapp.net", "twitter.com", "x.com",
              "twimg.com", "telegram.org", "t.me", "tiktok.com", "discord.com", "linkedin.com"}) {
            QVERIFY2(domains.contains(QLatin1String(domain)), domain);
        }
    }

    void readsOneDomainALine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("domains");
        QTest::newRow("comments and blank lines")
            << QByteArray("# heading\n\nexample.com\n  other.example.org  # trailing note\n#\n")
            << QStringList{"example.com", "other.example.org"};
        // The line ends in CR LF: the carriage return has to go along with the newline, or it
        // would stay in the name.
        QTest::newRow("letters lower-cased") << QByteArray("YouTube.COM\r\n") << QStringList{"youtube.com"};
        QTest::newRow("digits and hyphens")
            << QByteArray("a-1.b2.example\n") << QStringList{"a-1.b2.example"};
        QTest::newRow("nothing") << QByteArray("# only a comment\n") << QStringList();
    }

    // The whole list is compared, so the order of the lines has to be kept and skipped lines must
    // leave no empty entries.
    void readsOneDomainALine() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, domains);
        QCOMPARE(parseDomainList(text), domains);
    }

    void refusesWhatIsNotAHostName_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("one label") << QByteArray("localhost");
        QTest::newRow("space inside") << QByteArray("you tube.com");
        QTest::newRow("empty label") << QByteArray("a..b");
        QTest::newRow("leading hyphen") << QByteArray("-bad.com");
        QTest::newRow("trailing hyphen") << QByteArray("bad-.com");
        QTest::newRow("not ASCII") << QByteArray("пример.рф");
        QTest::newRow("rule syntax") << QByteArray("domain:example.com");
        // 64 letters are one more than a DNS label may have, while the whole name is only 68
        // characters long. The row therefore tests the label limit alone.
        QTest::newRow("label of 64") << QByteArray(64, 'a') + ".com";
        // Each piece is 62 letters and a dot, so five of them and "com" make 5 * 63 + 3 = 318
        // characters. All labels are short enough; only the total is too long.
        QTest::newRow("longer than 253") << (QByteArray(62, 'a') + '.').repeated(5) + "com";
    }

    void refusesWhatIsNotAHostName() {
        QFETCH(QByteArray, entry);
        QString error;
        try {
            (void)parseDomainList("fine.example\n" + entry + "\n");
        } catch (const AppError& failure) {
            error = failure.message();
        }
        QCOMPARE(error, QStringLiteral("Line 2 of the domain list is not a host name"));
    }
};

QTEST_GUILESS_MAIN(RoutingRulesTest)
#include "tst_routing_rules.moc"
