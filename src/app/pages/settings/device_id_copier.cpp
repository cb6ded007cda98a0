#include "app/pages/settings/device_id_copier.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "service/device_uuid/device_info.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <utility>

namespace {

DeviceIdCopier::Source& sourceStore() {
    static DeviceIdCopier::Source source;
    return source;
}

QCoro::Task<QString> readDeviceId() {
    co_return DeviceInfo().getUniqueDeviceID();
}

// The page may be gone by the time the id arrives (the user left the tab): the id is
// still copied, since the user asked for it, but nobody is told.
QCoro::Task<> copyDeviceId(QPointer<DeviceIdCopier> copier, DeviceIdCopier::Source source) {
    QString deviceId;
    try {
        deviceId = co_await source();
    } catch (...) {
        qCWarning(lcSettings).noquote()
            << QStringLiteral("Error reading the device id: ") + currentErrorMessage();
        co_return;
    }
    if (deviceId.isEmpty()) co_return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(deviceId);
    if (copier) emit copier->copied(deviceId);
}

}  // namespace

DeviceIdCopier::DeviceIdCopier(QObject* parent) : QObject(parent) {}

DeviceIdCopier::Source DeviceIdCopier::setSourceForTesting(Source source) {
    return std::exchange(sourceStore(), std::move(source));
}

void DeviceIdCopier::copy() {
    Source source = sourceStore() ? sourceStore() : Source(readDeviceId);
    // Started and left running: QCoro keeps the frame alive until it ends, and the
    // coroutine catches its own errors.
    auto task = copyDeviceId(QPointer<DeviceIdCopier>(this), std::move(source));
    Q_UNUSED(task);
}
