#include "service/feature_flags/feature_flag_client.h"

#include "common/app_error.h"
#include "service/transfer/bounded_answer.h"
#include "service/transfer/environment_proxy_factory.h"
#include "service/transfer/server_text.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <coroutine>
#include <utility>

namespace {

constexpr auto kSdkKeyPrefix = "configcat-sdk-1";
constexpr qsizetype kSdkKeyPartLength = 22;
/// A redirecting answer may send the client on at most this many more fetches.
constexpr int kMaxExtraFetches = 2;

QString withoutTrailingSlashes(QString url) {
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

QUrl configUrl(const QString& baseUrl, const QString& sdkKey) {
    // The key's slashes are path separators on the service's side: it goes in unchanged.
    return QUrl(withoutTrailingSlashes(baseUrl) + QStringLiteral("/configuration-files/") + sdkKey +
                QStringLiteral("/config_v6.json"));
}

bool sameBase(const QString& left, const QString& right) {
    const auto normalized = [](const QString& url) {
        return QUrl(withoutTrailingSlashes(url)).adjusted(QUrl::NormalizePathSegments);
    };
    return normalized(left) == normalized(right);
}

/// The service names its next endpoint in its answer. Follow it only to a plain
/// http(s) base, and never from https down to http, so that a tampered or broken
/// answer cannot send the key elsewhere in clear or smuggle in credentials or a query.
bool acceptableRedirect(const QString& target, const QString& current) {
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return true;
    return scheme == u"http" && QUrl(current).scheme().toLower() != u"https";
}

QString statusText(const QNetworkReply& reply, int status) {
    const QByteArray reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    return reason.isEmpty() ? QString::number(status)
                            : QStringLiteral("%1 %2").arg(status).arg(serverExcerpt(reason));
}

QString quotedList(const QStringList& items) {
    if (items.isEmpty()) return QStringLiteral("(none)");
    QStringList quoted;
    for (const QString& item : items) quoted.append(u'\'' + item + u'\'');
    return quoted.join(QStringLiteral(", "));
}

/// Aborts a transfer that stays silent too long in its current phase: connecting
/// (until the request is written, or until TLS is up), sending, then receiving, where
/// every sign of life from the server restarts the receive timer.
class TransferWatchdog : public QObject {
public:
    TransferWatchdog(QNetworkReply* reply, const FeatureFlagOptions& options) : QObject(reply) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this, reply] {
            m_expired = true;
            reply->abort();
        });
        const auto receive = options.receiveTimeout;
        connect(reply, &QNetworkReply::encrypted, this, [this, send = options.sendTimeout] { arm(send); });
        connect(reply, &QNetworkReply::requestSent, this, [this, receive] { arm(receive); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, receive] { arm(receive); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, receive] { arm(receive); });
        arm(options.connectTimeout);
    }

    [[nodiscard]] bool expired() const { return m_expired; }

private:
    void arm(std::chrono::milliseconds timeout) { m_timer.start(timeout); }

    QTimer m_timer;
    bool m_expired = false;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

/// One read waiting for the first fetch. Whichever comes first, the end of the fetch or
/// the end of the wait, resumes it; the other finds it resumed already.
struct FeatureFlagClient::InitWaiter {
    std::coroutine_handle<> handle;
    bool resumed = false;

    void resume() {
        if (resumed) return;
        resumed = true;
        handle.resume();
    }
};

/// Suspends a read until the first fetch has ended or `maxInitWaitTime` has passed.
class FeatureFlagClient::FirstFetchWait {
public:
    explicit FirstFetchWait(FeatureFlagClient* client) : m_client(client) {}

    [[nodiscard]] bool await_ready() const noexcept { return m_client->m_initialized; }

    void await_suspend(std::coroutine_handle<> handle) {
        auto waiter = std::make_shared<InitWaiter>(InitWaiter{handle});
        m_client->m_initWaiters.push_back(waiter);
        FeatureFlagClient* client = m_client;
        QTimer::singleShot(client->m_options.maxInitWaitTime, Qt::PreciseTimer, client, [client, waiter] {
            std::erase(client->m_initWaiters, waiter);
            waiter->resume();
        });
    }

    void await_resume() const noexcept {}

private:
    FeatureFlagClient* m_client;
};

FeatureFlagClient::FeatureFlagClient(QString sdkKey, FeatureFlagOptions options, QObject* parent)
    : QObject(parent),
      m_sdkKey(std::move(sdkKey)),
      m_options(std::move(options)),
      m_logger(m_options.logLevel, m_options.logSink),
      m_network(nullptr),
      m_baseUrl(m_options.baseUrl) {
    // The key itself is never quoted: it is a credential of the service account.
    if (!isWellFormedSdkKey(m_sdkKey)) {
        throw AppError(QStringLiteral("The SDK key is malformed: expected '%1/' followed by two parts of %2 "
                                      "characters separated by '/'.")
                           .arg(QString::fromLatin1(kSdkKeyPrefix))
                           .arg(kSdkKeyPartLength));
    }
    m_network = new QNetworkAccessManager(this);
    m_network->setProxyFactory(new EnvironmentProxyFactory());
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    m_pollTimer.setInterval(m_options.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &FeatureFlagClient::_poll);
    m_pollTimer.start();
    _poll();
}

FeatureFlagClient::~FeatureFlagClient() {
    // Let a fetch in flight run to its end now, while this object still exists: its
    // coroutine sees the flag and leaves without touching the client.
    *m_alive = false;
    m_pollTimer.stop();
    if (m_activeReply) m_activeReply->abort();
}

bool FeatureFlagClient::isWellFormedSdkKey(const QString& sdkKey) {
    // Anchored on the whole text: "$" alone would also accept a trailing line break.
    static const QRegularExpression part(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{%1}").arg(kSdkKeyPartLength)));
    const QStringList parts = sdkKey.split(u'/');
    return parts.size() == 3 && parts[0] == QLatin1String(kSdkKeyPrefix) && part.match(parts[1]).hasMatch() &&
           part.match(parts[2]).hasMatch();
}

QCoro::Task<QString> FeatureFlagClient::getValue(QString key, QString defaultValue) {
    if (!m_initialized) {
        // A client destroyed meanwhile drops its waiting reads; they never resume.
        co_await FirstFetchWait(this);
        if (!m_initialized) {
            m_logger.warning(
                FeatureFlagEvent::InitWaitExceeded,
                QStringLiteral("The first fetch of the config did not end within the maximum wait "
                               "of %1 ms; answering from the cache.")
                    .arg(m_options.maxInitWaitTime.count()));
        }
    }
    co_return _evaluate(key, defaultValue);
}

QString FeatureFlagClient::_evaluate(const QString& key, const QString& defaultValue) const {
    if (!m_config) {
        m_logger.error(
            FeatureFlagEvent::ConfigMissing,
            QStringLiteral("The config is not present, so setting '%1' cannot be evaluated; returning "
                           "the default value '%2'.")
                .arg(key, defaultValue));
        return defaultValue;
    }
    if (!m_config->contains(key)) {
        m_logger.error(
            FeatureFlagEvent::KeyNotFound,
            QStringLiteral("Setting '%1' was not found in the config; returning the default value '%2'. "
                           "Keys present: %3.")
                .arg(key, defaultValue, serverExcerpt(quotedList(m_config->keys()))));
        return defaultValue;
    }
    try {
        return m_config->textValue(key);
    } catch (...) {
        m_logger.error(
            FeatureFlagEvent::EvaluationFailed,
            QStringLiteral("Setting '%1' could not be evaluated; returning the default value '%2'. "
                           "ERROR: %3")
                .arg(key, defaultValue, currentErrorMessage()));
        return defaultValue;
    }
}

void FeatureFlagClient::_poll() {
    // One fetch at a time: a poll due while one runs waits for its end, so that neither a
    // slow server piles up fetches nor a fetch that fails late costs the next poll.
    if (m_fetching) {
        m_pollPending = true;
        return;
    }
    _refresh();
}

QCoro::Task<> FeatureFlagClient::_refresh() {
    m_fetching = true;
    const auto alive = m_alive;
    try {
        co_await _fetchFollowingRedirects();
    } catch (...) {
        // Nothing escapes a dropped task; an unexpected failure is a failed fetch.
        if (!*alive) co_return;
        m_logger.error(FeatureFlagEvent::NetworkFailure,
                       QStringLiteral("Fetching the config failed: %1")
                           .arg(serverExcerpt(_withoutSdkKey(currentErrorMessage()))));
    }
    if (!*alive) co_return;
    m_fetching = false;
    if (m_pollPending) {
        m_pollPending = false;
        // From the event loop, once the signals below have been delivered.
        QMetaObject::invokeMethod(this, &FeatureFlagClient::_poll, Qt::QueuedConnection);
    }
    if (!m_initialized) {
        m_initialized = true;
        // Waiting reads resume from the event loop, not from inside this fetch.
        for (const auto& waiter : std::exchange(m_initWaiters, {})) {
            QMetaObject::invokeMethod(
                this, [waiter] { waiter->resume(); }, Qt::QueuedConnection);
        }
        emit initialized();
    }
    emit fetchFinished();
}

QCoro::Task<> FeatureFlagClient::_fetchFollowingRedirects() {
    const auto alive = m_alive;
    QString base = m_baseUrl;
    // An ETag belongs to the cached document; without one there is nothing to keep.
    QByteArray etag = m_config ? m_etag : QByteArray();
    // One limit for the fetch and the fetches its answers send it on to.
    const QDeadlineTimer deadline(m_options.fetchLimit, Qt::PreciseTimer);
    for (int extraFetches = 0;; ++extraFetches) {
        FetchOutcome outcome = co_await _fetch(base, etag, deadline);
        if (!*alive) co_return;
        if (outcome.kind == FetchOutcome::NotModified) {
            m_logger.debug(FeatureFlagEvent::Debug,
                           QStringLiteral("The config is unchanged; keeping the cache."));
        }
        if (outcome.kind != FetchOutcome::Fetched) co_return;

        std::optional<FlagConfig> config;
        try {
            config = FlagConfig::parse(outcome.body);
        } catch (...) {
            m_logger.error(FeatureFlagEvent::InvalidConfig,
                           QStringLiteral("Fetching the config failed: the answer is not a valid config: %1")
                               .arg(currentErrorMessage()));
            co_return;
        }
        const auto store = [this, &config, &outcome] {
            m_config = std::move(config);
            m_etag = outcome.etag;
            m_logger.debug(FeatureFlagEvent::Debug, QStringLiteral("The config was updated."));
        };

        const FlagPreferences preferences = config->preferences();
        if (!preferences.baseUrl || sameBase(*preferences.baseUrl, base)) {
            store();
            co_return;
        }
        const QString target = withoutTrailingSlashes(*preferences.baseUrl);
        if (!acceptableRedirect(target, base)) {
            m_logger.warning(
                FeatureFlagEvent::RedirectNotFollowed,
                QStringLiteral("The service named '%1' as its endpoint, which is not an acceptable "
                               "address; staying with the current one.")
                    .arg(serverExcerpt(
                        QUrl(target).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))));
            store();
            co_return;
        }
        // From now on the service is asked where it wants to be asked.
        m_baseUrl = target;
        if (preferences.redirect == FlagPreferences::NoRedirect) {
            store();
            co_return;
        }
        if (extraFetches == kMaxExtraFetches) {
            m_logger.error(FeatureFlagEvent::RedirectNotFollowed,
                           QStringLiteral("The service keeps redirecting; using the last config received."));
            store();
            co_return;
        }
        // "Should" redirect still hands out a usable config; a forced one does not.
        if (preferences.redirect == FlagPreferences::ShouldRedirect) store();
        base = target;
        etag.clear();
    }
}

QCoro::Task<FeatureFlagClient::FetchOutcome> FeatureFlagClient::_fetch(QString baseUrl, QByteArray etag,
                                                                       QDeadlineTimer deadline) {
    const auto alive = m_alive;
    QNetworkRequest request(configUrl(baseUrl, m_sdkKey));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!etag.isEmpty()) request.setRawHeader("If-None-Match", etag);

    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->get(request));
    m_activeReply = reply.get();
    const auto* watchdog = new TransferWatchdog(reply.get(), m_options);
    auto* guard = new BoundedAnswer(reply.get(), maxConfigSize, deadline);
    m_logger.debug(FeatureFlagEvent::Debug, QStringLiteral("Fetching the config."));

    co_await reply.get();
    if (!*alive) co_return FetchOutcome{};
    m_activeReply.clear();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const auto fail = [this](int code, const QString& reason) {
        m_logger.error(code, QStringLiteral("Fetching the config failed: %1").arg(reason));
        return FetchOutcome{};
    };

    // A server that trickles its answer in ends like a silent one.
    if (watchdog->expired() || guard->stop() == BoundedAnswer::Stop::Deadline) {
        co_return fail(FeatureFlagEvent::RequestTimedOut,
                       QStringLiteral("the request timed out (connect timeout %1 ms, receive timeout %2 ms, "
                                      "fetch limit %3 ms).")
                           .arg(m_options.connectTimeout.count())
                           .arg(m_options.receiveTimeout.count())
                           .arg(m_options.fetchLimit.count()));
    }
    const auto tooLarge = [&fail] {
        return fail(FeatureFlagEvent::InvalidConfig,
                    QStringLiteral("the answer is larger than %1 MiB.").arg(maxConfigSize / (1024 * 1024)));
    };
    if (guard->stop() == BoundedAnswer::Stop::TooLarge) co_return tooLarge();
    if (status == 200 && reply->error() == QNetworkReply::NoError) {
        QByteArray body = guard->takeBody();
        // The last piece may show the answer too large only now that the reply has ended.
        if (guard->stop() == BoundedAnswer::Stop::TooLarge) co_return tooLarge();
        co_return FetchOutcome{FetchOutcome::Fetched, std::move(body), reply->rawHeader("ETag")};
    }
    if (status == 304) co_return FetchOutcome{FetchOutcome::NotModified, {}, {}};
    if (status == 403 || status == 404) {
        co_return fail(FeatureFlagEvent::WrongSdkKey,
                       QStringLiteral("the server answered %1; the SDK key is probably wrong.")
                           .arg(statusText(*reply, status)));
    }
    if (status != 0 && status != 200) {
        co_return fail(FeatureFlagEvent::UnexpectedStatus,
                       QStringLiteral("unexpected HTTP status %1.").arg(statusText(*reply, status)));
    }
    co_return fail(
        FeatureFlagEvent::NetworkFailure,
        QStringLiteral("network error: %1").arg(serverExcerpt(_withoutSdkKey(reply->errorString()))));
}

QString FeatureFlagClient::_withoutSdkKey(QString text) const {
    return text.replace(m_sdkKey, QStringLiteral("<SDK key>"));
}
