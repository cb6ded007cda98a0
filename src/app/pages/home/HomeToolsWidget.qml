import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kevra

// The location bar at the bottom of the home tab: the "social networks only" switch with
// its help sheet, and the location of the next connection. A click anywhere else on the
// card opens the location picker.
AbstractButton {
    id: card

    objectName: "locationBar"

    // The controller's location list, handed on to the picker.
    property var locationList: []
    // The stack that the picker is pushed onto.
    property StackView navigator: null

    readonly property var _selected: ApiBloc.selectedLocation
    readonly property string _flagSource: Flags.source(String(card._selected.flag ?? "").toLowerCase())

    padding: 16
    focusPolicy: Qt.NoFocus

    onClicked: {
        if (card.navigator)
            card.navigator.push(Qt.resolvedUrl("HomeLocationSelectionPage.qml"), { locationList: card.locationList })
    }

    background: Rectangle {
        color: "#1E1E1E"
        radius: 16
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            spacing: 4

            Label {
                text: "Только для соц.сетей"
                color: "white"
                font.pixelSize: 15
            }

            AbstractButton {
                objectName: "socialOnlyHelp"
                implicitWidth: 32
                implicitHeight: 32
                focusPolicy: Qt.NoFocus
                onClicked: helpSheet.open()

                contentItem: Text {
                    // Material Icons "help_outline".
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.iconFontFamily
                    font.pixelSize: 20
                    color: "#9E9E9E"
                    text: "\ue8fd"
                }
            }

            Item { Layout.fillWidth: true }

            Switch {
                objectName: "socialOnlySwitch"
                Material.accent: "#4CAF50"
                checked: ApiBloc.isSocialOnly
                onToggled: {
                    ApiBloc.isSocialOnly = checked
                    // Toggling replaced the binding with a plain value; follow the controller again.
                    checked = Qt.binding(() => ApiBloc.isSocialOnly)
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#3A3A3A"
        }

        RowLayout {
            spacing: 10

            // A code without a picture draws nothing and takes no room.
            Image {
                objectName: "selectedFlag"
                visible: card._flagSource !== ""
                Layout.preferredWidth: 32
                Layout.preferredHeight: 20
                source: card._flagSource
                sourceSize.width: 64
                sourceSize.height: 40
                fillMode: Image.Stretch
            }

            Label {
                objectName: "selectedName"
                text: card._selected.name ?? ""
                color: "white"
                font.pixelSize: 15
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            Rectangle {
                implicitWidth: 100
                implicitHeight: 6
                radius: 3
                color: "#4CAF50"
            }

            Label {
                objectName: "selectedPing"
                text: card._selected.ping !== undefined ? card._selected.ping + " мс" : ""
                color: "white"
                font.pixelSize: 15
            }

            Text {
                // Material Icons "arrow_forward_ios".
                font.family: Theme.iconFontFamily
                font.pixelSize: 16
                color: "#9E9E9E"
                text: "\ue5e1"
            }
        }
    }

    Drawer {
        id: helpSheet

        objectName: "socialOnlyHelpSheet"
        Material.theme: Material.Light
        Material.primary: Theme.primary
        Material.accent: Theme.primary
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: 200
        modal: true
        // Opened only by the help icon; dragging down still closes it.
        dragMargin: 0

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Item { Layout.fillHeight: true }

            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 15
                text: "Данная функция включает работу VPN только для социальных сетей и YouTube"
            }

            Item { Layout.fillHeight: true }

            Button {
                objectName: "helpSheetClose"
                Layout.alignment: Qt.AlignHCenter
                text: "Закрыть"
                font.capitalization: Font.MixedCase
                onClicked: helpSheet.close()
            }

            Item { Layout.fillHeight: true }
        }
    }
}
