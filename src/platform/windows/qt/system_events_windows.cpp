// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
// clang-format on

#include "platform/qt/system_events.h"

#include "common/app_log.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWinEventNotifier>

namespace {

/// Sees the messages that Windows sends to the client's windows; a wake-up is broadcast to every
/// top-level window.
class PowerMessages : public QAbstractNativeEventFilter {
public:
    explicit PowerMessages(SystemEvents* events) : m_events(events) {}
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // The window procedure's view: every message reaches a window through it exactly once,
        // sent or posted.
        if (eventType != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
            emit m_events->resumed();
        return false;
    }

private:
    SystemEvents* m_events;
};

/// Called on a thread of the system's; hands the news to the interface thread.
void CALLBACK interfaceChanged(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
    if (type == MibInitialNotification) return;
    QMetaObject::invokeMethod(static_cast<SystemEvents*>(context), &SystemEvents::networkChanged,
                              Qt::QueuedConnection);
}

const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

}  // namespace

struct SystemEvents::Listeners {
    bool watching = false;
    HANDLE interfaceNotification = nullptr;
    std::unique_ptr<PowerMessages> powerMessages;
    HKEY settingsKey = nullptr;
    HANDLE settingsChanged = nullptr;
    std::unique_ptr<QWinEventNotifier> settingsNotifier;

    /// Asks for the next change of the key's values (one notification per request).
    bool armSettingsWatch() const {
        return RegNotifyChangeKeyValue(settingsKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, settingsChanged,
                                       TRUE) == ERROR_SUCCESS;
    }

    ~Listeners() {
        // Waits for a callback under way, which would otherwise reach a deleted object.
        if (interfaceNotification) CancelMibChangeNotify2(interfaceNotification);
        if (powerMessages && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(powerMessages.get());
        settingsNotifier.reset();
        if (settingsKey) RegCloseKey(settingsKey);
        if (settingsChanged) CloseHandle(settingsChanged);
    }
};

SystemEvents::SystemEvents(QObject* parent) : QObject(parent), m_listeners(std::make_unique<Listeners>()) {}

SystemEvents::~SystemEvents() = default;

void SystemEvents::watch() {
    Listeners& listeners = *m_listeners;
    if (listeners.watching) return;
    listeners.watching = true;

    if (NotifyIpInterfaceChange(AF_UNSPEC, interfaceChanged, this, FALSE, &listeners.interfaceNotification) !=
        NO_ERROR) {
        listeners.interfaceNotification = nullptr;
        qCInfo(lcTunnel).noquote() << QStringLiteral("Network changes cannot be followed on this system");
    }

    listeners.powerMessages = std::make_unique<PowerMessages>(this);
    QCoreApplication::instance()->installNativeEventFilter(listeners.powerMessages.get());

    listeners.settingsChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (listeners.settingsChanged &&
        RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_NOTIFY, &listeners.settingsKey) ==
            ERROR_SUCCESS &&
        listeners.armSettingsWatch()) {
        listeners.settingsNotifier = std::make_unique<QWinEventNotifier>(listeners.settingsChanged);
        connect(listeners.settingsNotifier.get(), &QWinEventNotifier::activated, this, [this] {
            // Asked again before the news goes out, so that no change in between is missed.
            m_listeners->armSettingsWatch();
            emit proxySettingChanged();
        });
    } else {
        qCWarning(lcSystemProxy).noquote() << QStringLiteral(
            "The proxy setting cannot be watched: a change by another program goes unnoticed");
    }
}
