#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

/// The settings tab's copy action: reads this machine's id afresh (the same text that
/// sign-in sends), puts it on the clipboard and tells the page, which shows a message.
///
/// The id is read asynchronously; a failed read copies nothing and reports nothing to
/// the page.
class DeviceIdCopier : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    /// Where the id comes from; by default `DeviceInfo::getUniqueDeviceID`.
    using Source = std::function<QCoro::Task<QString>()>;

    explicit DeviceIdCopier(QObject* parent = nullptr);

    /// Replaces the id source for every later copy; an empty function restores the
    /// device's own. Tests use it, since the real id is the test machine's. Returns the
    /// source it replaced, so a test can put it back.
    static Source setSourceForTesting(Source source);

    /// Starts one copy and returns at once; `copied` follows when the id is on the clipboard.
    Q_INVOKABLE void copy();

signals:
    void copied(const QString& deviceId);
};
