#pragma once

#include <QObject>

#include <memory>

/// What the system tells about changes under a running connection, on the interface thread: the
/// network changed, the machine woke up from sleep, the user's proxy setting was written. Each OS
/// says what it can: Windows all three (its IP interface notifications, WM_POWERBROADCAST, a
/// watch on the Internet Settings key); Linux the network through Qt's network information
/// (NetworkManager), and nothing of a proxy setting, which the client does not switch there.
///
/// Listening starts with watch(), asked once the first connection is up, so that a client that
/// never connects loads nothing for it.
class SystemEvents : public QObject {
    Q_OBJECT

public:
    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

    /// Starts listening; later calls change nothing.
    void watch();

signals:
    void networkChanged();
    void resumed();
    void proxySettingChanged();

private:
    struct Listeners;
    std::unique_ptr<Listeners> m_listeners;
};
