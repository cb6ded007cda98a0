import QtQuick
import QtQuick.Controls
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

    // A failed start-up load or a failed toggle is not a dead end: the dialog offers a way
    // back to the loaded layout.
    function _redraw(state) {
        if (state === ApiState.ApiError || state === ApiState.PowerButtonError)
            serverErrorDialog.showAfterFrame()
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
            Layout.bottomMargin: 24
            text: ApiBloc.isConnected ? "Подключено" : "Отключено"
            color: Theme.textOnDark
            font.pixelSize: 20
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
