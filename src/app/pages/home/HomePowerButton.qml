import QtQuick
import QtQuick.Controls
import Kevra

// The big round power button. Its colour shows whether the tunnel is on; the whole outer
// disc takes the click. It has no busy look of its own: the home tab replaces it with a
// spinner while a toggle is under way.
AbstractButton {
    id: button

    property bool isConnected: false
    // Each click; the home tab decides what a press does.
    signal tap()

    readonly property color stateColor: isConnected ? Theme.discConnected : Theme.discDisconnected

    objectName: "powerButton"
    implicitWidth: 180
    implicitHeight: 180
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: isConnected ? "Выключить VPN" : "Включить VPN"

    onClicked: button.tap()
    // Space presses a button already; Enter does too, as on every button of the client.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    // A screen reader's press is a click too; the control does not pass it on by itself.
    Accessible.onPressAction: button.clicked()

    // Only the round disc takes clicks, not the corners of its square.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - button.width / 2
            const dy = point.y - button.height / 2
            return dx * dx + dy * dy <= (button.width / 2) * (button.width / 2)
        }
    }

    background: Rectangle {
        objectName: "outerDisc"
        radius: width / 2
        color: Qt.rgba(button.stateColor.r, button.stateColor.g, button.stateColor.b, 0.2)

        FocusRing {
            objectName: "focusRing"
            control: button
            radius: width / 2
        }
    }

    contentItem: Item {
        Rectangle {
            objectName: "innerDisc"
            anchors.centerIn: parent
            width: 120
            height: 120
            radius: width / 2
            color: button.stateColor

            Text {
                // Material Icons "power_settings_new"; the font's em box is the glyph's height.
                anchors.centerIn: parent
                font.family: Theme.iconFontFamily
                font.pixelSize: 40
                color: Theme.textOnDark
                text: "\ue8ac"
            }
        }
    }
}
