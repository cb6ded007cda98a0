#pragma once

#include <QObject>

/// The controller's states. None carries data: screens read the controller's fields.
namespace ApiStates {
Q_NAMESPACE

enum Kind {
    ApiInitial,
    ApiLoading,
    ApiLoaded,
    ApiError,
    ApiLoadingPayment,
    ApiLoadedPayment,
    ApiErrorPayment,
    PowerButtonInitial,
    PowerButtonLoading,
    PowerButtonLoaded,
    PowerButtonError,
};
Q_ENUM_NS(Kind)

}  // namespace ApiStates

using ApiState = ApiStates::Kind;
