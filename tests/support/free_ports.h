#pragma once

#include <QHostAddress>
#include <QList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace testing_support {

/// `count` distinct ports of 127.0.0.1 that nothing listens on right now: for a controller whose
/// core stand-in listens nowhere, so that its port check does not depend on what else runs on
/// the machine (another test's listener on the core's real ports among them).
inline QList<int> freeLoopbackPorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        auto probe = std::make_unique<QTcpServer>();
        if (probe->listen(QHostAddress::LocalHost, 0)) ports.append(probe->serverPort());
        probes.push_back(std::move(probe));
    }
    return ports;
}

}  // namespace testing_support
