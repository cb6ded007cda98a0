#pragma once

// The controller is built without QML (bloc/ links neither Qt Qml nor Qt Quick). Its singleton and
// its enums enter the module "Kevra" here, under the names the screens use.

#include "bloc/api_bloc.h"
#include "bloc/api_state.h"
#include "bloc/connection_watch.h"

#include <QtQml/qqmlregistration.h>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>

struct ApiBlocForeign {
    Q_GADGET
    QML_FOREIGN(ApiBloc)
    QML_NAMED_ELEMENT(ApiBloc)
    QML_SINGLETON

public:
    static ApiBloc* create(QQmlEngine*, QJSEngine*) {
        ApiBloc* bloc = ApiBloc::obtain();
        // The provider owns the controller for the life of the application, not the engine.
        QJSEngine::setObjectOwnership(bloc, QJSEngine::CppOwnership);
        return bloc;
    }
};

namespace ApiStatesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ApiStates)
QML_NAMED_ELEMENT(ApiState)
}  // namespace ApiStatesForeign

namespace ConnectionLinesForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ConnectionLines)
QML_NAMED_ELEMENT(ConnectionLine)
}  // namespace ConnectionLinesForeign
