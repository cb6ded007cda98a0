#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

/// The client's one error type: a failure that carries one message text.
/// Handlers catch every error and turn it into their flow's error state; the text only
/// ever reaches the log, never a screen.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    [[nodiscard]] const QString& message() const noexcept { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// Message text of any error the client raises or lets through: our own, the Qt-free
/// platform layer's (UTF-8 in what()), or the standard library's.
[[nodiscard]] QString errorMessage(const std::exception& error);

/// Message text of the exception being handled; call only inside a catch block.
[[nodiscard]] QString currentErrorMessage();
