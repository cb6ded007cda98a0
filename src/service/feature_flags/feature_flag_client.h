#pragma once

#include "service/feature_flags/feature_flag_logger.h"
#include "service/feature_flags/flag_config.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

/// Event codes of the feature-flag client's log lines.
namespace FeatureFlagEvent {
inline constexpr int Debug = 0;
inline constexpr int ConfigMissing = 1000;
inline constexpr int KeyNotFound = 1001;
inline constexpr int EvaluationFailed = 1002;
inline constexpr int WrongSdkKey = 1100;
inline constexpr int UnexpectedStatus = 1101;
inline constexpr int RequestTimedOut = 1102;
inline constexpr int NetworkFailure = 1103;
inline constexpr int RedirectNotFollowed = 1104;
inline constexpr int InvalidConfig = 1105;
inline constexpr int InitWaitExceeded = 4200;
}  // namespace FeatureFlagEvent

/// How the feature-flag client talks to its service. The defaults are the production
/// ones; tests point `baseUrl` at a local fake and shorten the waits.
struct FeatureFlagOptions {
    /// Endpoint base of the service (global data governance).
    QString baseUrl = QStringLiteral("https://cdn-global.configcat.com");
    /// Automatic polling: a fetch at creation, then one per interval for the client's life.
    std::chrono::milliseconds pollInterval{60'000};
    /// How long a read waits for the first fetch before answering from the cache.
    std::chrono::milliseconds maxInitWaitTime{5'000};
    /// Until the connection is up and the request is written.
    std::chrono::milliseconds connectTimeout{10'000};
    /// Until the request is written once a TLS connection is up.
    std::chrono::milliseconds sendTimeout{20'000};
    /// Longest silence of the server while the answer is awaited or arrives.
    std::chrono::milliseconds receiveTimeout{20'000};
    /// Longest a whole fetch may take, its redirects included, however steadily the server
    /// keeps sending: one that trickles in a byte at a time fails like a silent one.
    std::chrono::milliseconds fetchLimit{60'000};
    FeatureFlagLogLevel logLevel = FeatureFlagLogLevel::Info;
    /// Where log lines go; the client's log when empty.
    FeatureFlagLogSink logSink;
};

/// A small client of the hosted feature-flag service's public config format.
///
/// It fetches the settings document at creation and then polls it, keeping the last
/// good document in memory (nothing is stored on disk). Reads never fail: when a value
/// cannot be served the caller's default is returned and the reason is logged. Requests
/// take proxies only from the environment, never from the OS settings, which the
/// client points at its own local core while connected.
///
/// The client must outlive the reads it has started.
class FeatureFlagClient : public QObject {
    Q_OBJECT

public:
    /// Starts the first fetch and the polling at once. Raises AppError for a malformed
    /// SDK key, before anything is sent.
    explicit FeatureFlagClient(QString sdkKey, FeatureFlagOptions options = {}, QObject* parent = nullptr);
    ~FeatureFlagClient() override;

    /// The largest settings document taken in; a larger one fails the fetch as soon as it
    /// is announced or has arrived past this.
    static constexpr qint64 maxConfigSize = 2 * 1024 * 1024;

    /// "configcat-sdk-1", then two parts of 22 URL-safe characters, separated by "/".
    [[nodiscard]] static bool isWellFormedSdkKey(const QString& sdkKey);

    /// The text setting `key`, or `defaultValue` when it cannot be served. Before the
    /// first fetch has ended, waits for it at most `maxInitWaitTime`.
    QCoro::Task<QString> getValue(QString key, QString defaultValue);

    /// Whether the first fetch has ended, well or not.
    [[nodiscard]] bool isInitialized() const { return m_initialized; }
    /// The endpoint base the next fetch goes to (the service may move it).
    [[nodiscard]] const QString& currentBaseUrl() const { return m_baseUrl; }

signals:
    /// The first fetch has ended, well or not.
    void initialized();
    /// A fetch (with its redirects) has ended: new settings, unchanged ones, or a failure.
    void fetchFinished();

private:
    struct InitWaiter;
    class FirstFetchWait;

    struct FetchOutcome {
        enum Kind { Fetched, NotModified, Failed };
        Kind kind = Failed;
        QByteArray body;
        QByteArray etag;
    };

    void _poll();
    QCoro::Task<> _refresh();
    QCoro::Task<> _fetchFollowingRedirects();
    QCoro::Task<FetchOutcome> _fetch(QString baseUrl, QByteArray etag, QDeadlineTimer deadline);
    [[nodiscard]] QString _evaluate(const QString& key, const QString& defaultValue) const;
    /// Error texts of the network stack may quote the request URL, which holds the key.
    [[nodiscard]] QString _withoutSdkKey(QString text) const;

    QString m_sdkKey;
    FeatureFlagOptions m_options;
    FeatureFlagLogger m_logger;
    QNetworkAccessManager* m_network;
    QTimer m_pollTimer;
    QString m_baseUrl;
    std::optional<FlagConfig> m_config;
    QByteArray m_etag;
    bool m_initialized = false;
    bool m_fetching = false;
    /// A poll came due while a fetch ran; it runs as soon as that fetch has ended.
    bool m_pollPending = false;
    /// Reads waiting for the first fetch.
    std::vector<std::shared_ptr<InitWaiter>> m_initWaiters;
    /// Cleared on destruction; coroutines check it after every wait before touching `this`.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QPointer<QNetworkReply> m_activeReply;
};
