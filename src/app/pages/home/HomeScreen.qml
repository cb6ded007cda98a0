import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kevra

// The home tab: the power button, the connection status and the location bar. What it
// shows follows the controller's last state; only a loaded controller offers the button.
Rectangle {
    id: home

    objectName: "homeScreen"
    color: Theme.surface

    // The stack that the location picker is pushed onto.
    property StackView navigator: null

    readonly property int _state: ApiBloc.state
    // A payment runs on the premium tab; here it changes nothing, so a connected user can
    // still disconnect while it runs or after it failed.
    readonly property bool _showsButton: _state === ApiState.ApiLoaded || _state === ApiState.ApiLoadingPayment
                                         || _state === ApiState.ApiLoadedPayment
                                         || _state === ApiState.ApiErrorPayment
    readonly property bool _showsLayout: _showsButton || _state === ApiState.PowerButtonLoading

    // A free user is asked to buy the premium tariff instead; the status is compared as
    // the backend spells it, so any other spelling may toggle.
    function _onPowerPressed() {
        if (ApiBloc.user.status === "free") {
            premiumDialog.open()
            return
        }
        ApiBloc.togglePowerButton()
    }

    // What the dialog says of a connect that failed on this machine; empty for the backend,
    // which the dialog's own text is about.
    function _failureText(failure) {
        switch (failure.cause) {
        case "port":
            if (failure.otherUsersClient)
                return "Порт " + failure.port + " занят " + ProductInfo.name + " другого пользователя этого компьютера."
            if (failure.program)
                return "Порт " + failure.port + " занят программой «" + failure.program + "». Закройте её и попробуйте снова."
            return "Порт " + failure.port + " занят другой программой. Закройте её и попробуйте снова."
        case "core":
            return "Не удалось запустить VPN. Попробуйте ещё раз или выберите другую локацию."
        case "proxy":
            return "Не удалось включить системный прокси Windows."
        default:
            return ""
        }
    }

    // A failed start-up load or a failed toggle is not a dead end: the dialog offers a way
    // back to the loaded layout.
    function _redraw(state) {
        if (state === ApiState.ApiError) {
            serverErrorDialog.reason = ""
            serverErrorDialog.showAfterFrame()
        } else if (state === ApiState.PowerButtonError) {
            serverErrorDialog.reason = home._failureText(ApiBloc.connectFailure)
            serverErrorDialog.showAfterFrame()
        }
    }

    BusyIndicator {
        objectName: "homeSpinner"
        anchors.centerIn: parent
        visible: !home._showsLayout
        running: visible
    }

    ColumnLayout {
        objectName: "homeLayout"
        anchors.fill: parent
        anchors.bottomMargin: 16
        visible: home._showsLayout
        spacing: 0

        Item { Layout.fillHeight: true }

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 180
            implicitHeight: 180

            HomePowerButton {
                anchors.fill: parent
                visible: home._showsButton
                isConnected: ApiBloc.isConnected
                onTap: home._onPowerPressed()
            }

            BusyIndicator {
                objectName: "powerSpinner"
                anchors.centerIn: parent
                visible: home._state === ApiState.PowerButtonLoading
                running: visible
            }
        }

        Item { Layout.fillHeight: true }

        Label {
            objectName: "connectionStatus"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: checkLine.visible ? 4 : 24
            text: ApiBloc.isConnected ? "Подключено" : "Отключено"
            color: Theme.textOnDark
            font.pixelSize: 20
        }

        // Whether traffic really flows, under "Подключено"; absent while disconnected.
        RowLayout {
            id: checkLine

            readonly property int line: ApiBloc.connectionLine
            readonly property string actionText: line === ConnectionLine.NoTraffic ? "Переподключить"
                                                 : line === ConnectionLine.ProxyChanged ? "Вернуть" : ""

            objectName: "connectionCheckLine"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 24 - (checkAction.visible ? 12 : 0)
            Layout.preferredHeight: checkAction.visible ? 36 : implicitHeight
            visible: ApiBloc.isConnected && line !== ConnectionLine.Absent
            spacing: 4

            Label {
                objectName: "connectionCheckText"
                Layout.alignment: Qt.AlignVCenter
                text: {
                    switch (checkLine.line) {
                    case ConnectionLine.Checking:
                        return "Проверяем соединение…"
                    case ConnectionLine.Works:
                        return "Соединение работает · " + ApiBloc.connectionRoundTripMs + " мс"
                    case ConnectionLine.NoTraffic:
                        return "Нет связи через сервер"
                    case ConnectionLine.ProxyChanged:
                        return "Системный прокси изменён вне " + ProductInfo.name
                    default:
                        return ""
                    }
                }
                // A failure in the colour of a slow ping: the same warning the picker gives.
                color: checkLine.line === ConnectionLine.Checking ? Theme.mutedTextOnDark
                       : checkLine.line === ConnectionLine.Works ? Theme.textOnDark : Theme.pingSlow
                font.pixelSize: 13
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Button {
                id: checkAction

                objectName: "connectionCheckAction"
                Layout.alignment: Qt.AlignVCenter
                visible: checkLine.actionText !== ""
                flat: true
                text: checkLine.actionText
                font.pixelSize: 13
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.linkTextOnDark
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: checkAction.clicked()
                onClicked: {
                    if (checkLine.line === ConnectionLine.NoTraffic)
                        ApiBloc.reconnect()
                    else if (checkLine.line === ConnectionLine.ProxyChanged)
                        ApiBloc.restoreSystemProxy()
                }
            }
        }

        HomeToolsWidget {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            locationList: ApiBloc.locationList
            navigator: home.navigator
        }
    }

    AlertDialog {
        id: premiumDialog

        objectName: "premiumRequiredDialog"
        title: "Ошибка"
        message: "Приобретите премиум тариф для пользования VPN"
        actionText: "OK"
    }

    ServerErrorDialog {
        id: serverErrorDialog

        // Brings the controller back to its loaded look, and with it the button. Closed by a
        // click outside or Escape, the dialog does the same: otherwise the spinner would stand
        // with nothing to press.
        retry: () => ApiBloc.reload()
        retryWhenDismissed: true
    }

    Connections {
        target: ApiBloc

        function onStateChanged(state) {
            home._redraw(state)
        }
    }

    Component.onCompleted: home._redraw(ApiBloc.state)
}
