/*
 * Turns a caught exception into text, whatever type was thrown.
 */
#include "common/app_error.h"

QString errorMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const AppError*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

QString currentErrorMessage() {
    try {
        // With no exception in flight, this rethrow ends the program.
        throw;
    } catch (const std::exception& error) {
        return errorMessage(error);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
