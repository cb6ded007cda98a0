#include "api_model.h"

QVariantMap Location::toVariantMap() const {
    return {{QStringLiteral("name"), m_name},
            {QStringLiteral("country"), m_country},
            {QStringLiteral("flag"), m_flag},
            {QStringLiteral("ping"), m_ping}};
}
