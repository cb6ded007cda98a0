// The feature-flag reader on chains of prerequisite flags: each link has two rules whose
// three conditions all name the next link, the shape that costs 3^N evaluations when every
// reference is followed anew. Prints the median and the slowest of many reads of the first
// link per chain length. Figures only; nothing here passes or fails.
//
//   kevra-bench-flag-chain [reads]

#include "service/feature_flags/flag_config.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

Json condition(const std::string& flag, int comparator, const char* value) {
    return Json{{"p", Json{{"f", flag}, {"c", comparator}, {"v", Json{{"s", value}}}}}};
}

/// A config_v6 document whose `baseurlwindows` heads a chain of `length` text settings.
QByteArray chainDocument(int length) {
    std::vector<std::string> names{"baseurlwindows"};
    for (int i = 1; i < length; ++i) names.push_back("link" + std::to_string(i));
    Json settings = Json::object();
    for (int i = 0; i < length; ++i) {
        if (i == length - 1) {
            settings[names[i]] = Json{{"t", 1}, {"v", Json{{"s", "end"}}}};
            continue;
        }
        const std::string& next = names[i + 1];
        Json rules = Json::array();
        // Holds on its first condition, fails on its second: two looks at the next link.
        rules.push_back(Json{{"c", Json::array({condition(next, 1, "never"), condition(next, 0, "never")})},
                             {"s", Json{{"v", Json{{"s", "first rule"}}}}}});
        rules.push_back(Json{{"c", Json::array({condition(next, 1, "never")})},
                             {"s", Json{{"v", Json{{"s", i == 0 ? "https://chain.test" : "chain"}}}}}});
        settings[names[i]] = Json{{"t", 1}, {"r", rules}, {"v", Json{{"s", "plain"}}}};
    }
    return QByteArray::fromStdString(Json{{"f", settings}}.dump());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    std::printf("%-8s %10s %14s %14s\n", "links", "bytes", "median (us)", "slowest (us)");
    for (const int length : {8, 16, 24, 32, 64}) {
        const QByteArray document = chainDocument(length);
        const FlagConfig config = FlagConfig::parse(document);
        std::vector<double> micros;
        micros.reserve(reads);
        for (int read = 0; read < reads; ++read) {
            QElapsedTimer timer;
            timer.start();
            const QString value = config.textValue(QStringLiteral("baseurlwindows"));
            micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
            if (value != QStringLiteral("https://chain.test")) {
                std::fprintf(stderr, "unexpected value %s\n", qPrintable(value));
                return 1;
            }
        }
        std::sort(micros.begin(), micros.end());
        std::printf("%-8d %10lld %14.1f %14.1f\n", length, static_cast<long long>(document.size()),
                    micros[micros.size() / 2], micros.back());
    }
    return 0;
}
