#pragma once

#include "bloc/api_state.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace testing_support {
class RecordingLinkOpener;
}
class TestApiBloc;

/// What a screen test (or the screenshot tool) drives the screens with, exposed to QML
/// as the singleton `Driver` of the test-only module "KevraTest": it scripts the
/// controller, reads what the screens sent, opened and copied, and collects every
/// warning the process prints.
class ScreenDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(int deliveredCount READ deliveredCount NOTIFY deliveredCountChanged)
    Q_PROPERTY(QStringList sentEvents READ sentEvents NOTIFY sentEventsChanged)
    Q_PROPERTY(QString telegramChannelUrl READ telegramChannelUrl CONSTANT)
    Q_PROPERTY(QString telegramSupportUrl READ telegramSupportUrl CONSTANT)
    Q_PROPERTY(QString termsOfUseUrl READ termsOfUseUrl CONSTANT)
    Q_PROPERTY(QString privacyPolicyUrl READ privacyPolicyUrl CONSTANT)
    Q_PROPERTY(QString contactEmail READ contactEmail CONSTANT)

public:
    explicit ScreenDriver(QObject* parent = nullptr);
    ~ScreenDriver() override;

    /// Makes a fresh scripted controller the one that the next QML look-up returns.
    void startController();

    /// Publishes a state through the controller's ordinary (queued) delivery.
    Q_INVOKABLE void publish(int state);
    Q_INVOKABLE void setUser(const QString& userId, const QString& status);
    /// Each entry a map with name, country, flag and ping; the first becomes selected,
    /// as start-up loading does.
    Q_INVOKABLE void setLocations(const QVariantList& locations);
    Q_INVOKABLE void setConnected(bool connected);
    /// The line under the status (a ConnectionLine) with its round trip, and the cause of the
    /// last failed connect as the controller hands it to the screens.
    Q_INVOKABLE void setConnectionLine(int line, int roundTripMs);
    Q_INVOKABLE void setConnectFailure(const QVariantMap& failure);
    Q_INVOKABLE void setAccessToken(const QString& token);
    /// Fields back to a signed-in premium user with two locations, nothing connected,
    /// nothing sent or opened.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void clearSentEvents();

    /// The device id that the copy action reads next; `failDeviceId` makes the read fail.
    Q_INVOKABLE void setDeviceId(const QString& deviceId);
    Q_INVOKABLE void failDeviceId(const QString& message);
    [[nodiscard]] Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString& text);

    /// Starts collecting warnings (idempotent). Install after the test log has started,
    /// so that the collector sits in front of it and still passes everything on.
    Q_INVOKABLE void watchWarnings();
    /// The warnings collected since the last call, emptied.
    Q_INVOKABLE QStringList takeWarnings();

    /// What a screen reader is told about an item: its name, its role (a QAccessible::Role,
    /// which QML reads as Accessible.Button and so on) and whether it is checked.
    [[nodiscard]] Q_INVOKABLE QString accessibleName(QObject* item) const;
    [[nodiscard]] Q_INVOKABLE int accessibleRole(QObject* item) const;
    [[nodiscard]] Q_INVOKABLE bool accessibleChecked(QObject* item) const;

    [[nodiscard]] int deliveredCount() const { return m_deliveredCount; }
    [[nodiscard]] QStringList sentEvents() const;
    /// Links handed to the stand-in browser, in order.
    [[nodiscard]] Q_INVOKABLE QStringList openedLinks() const;
    [[nodiscard]] QString telegramChannelUrl() const;
    [[nodiscard]] QString telegramSupportUrl() const;
    [[nodiscard]] QString termsOfUseUrl() const;
    [[nodiscard]] QString privacyPolicyUrl() const;
    [[nodiscard]] QString contactEmail() const;

signals:
    void deliveredCountChanged();
    void sentEventsChanged();

private:
    [[nodiscard]] TestApiBloc* bloc() const;

    std::shared_ptr<testing_support::RecordingLinkOpener> m_linkOpener;
    int m_deliveredCount = 0;
};
