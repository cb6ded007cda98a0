#pragma once

#include "common/app_error.h"

#include <optional>

/// A controller field that starts unset. Reading it before a handler stored a value
/// raises an error that names the field, which the reading handler turns into its
/// flow's error state.
template <typename T>
class Field {
public:
    explicit Field(const char* name) : m_name(name) {}

    [[nodiscard]] const T& get() const {
        if (!m_value)
            throw AppError(QStringLiteral("Field '%1' has not been initialized").arg(QLatin1String(m_name)));
        return *m_value;
    }
    [[nodiscard]] bool isSet() const { return m_value.has_value(); }
    void set(T value) { m_value = std::move(value); }

private:
    const char* m_name;
    std::optional<T> m_value;
};
