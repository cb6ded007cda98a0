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
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: "Локация: " + (card._selected.name ?? "не выбрана")
    Accessible.description: "Открывает выбор локации"

    onClicked: {
        if (card.navigator)
            card.navigator.push(Qt.resolvedUrl("HomeLocationSelectionPage.qml"), { locationList: card.locationList })
    }
    Keys.onReturnPressed: card.clicked()
    Keys.onEnterPressed: card.clicked()
    // A screen reader's press is a click too; the controls do not pass it on by themselves.
    Accessible.onPressAction: card.clicked()

    background: Rectangle {
        color: Theme.tile
        radius: 16

        FocusRing {
            objectName: "focusRing"
            control: card
            radius: 19
        }
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            spacing: 4

            Label {
                text: "Только для соц.сетей"
                color: Theme.textOnDark
                font.pixelSize: 15
            }

            AbstractButton {
                id: helpButton

                objectName: "socialOnlyHelp"
                implicitWidth: 32
                implicitHeight: 32
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Что значит «Только для соц.сетей»"
                onClicked: helpSheet.open()
                Keys.onReturnPressed: helpButton.clicked()
                Keys.onEnterPressed: helpButton.clicked()
                Accessible.onPressAction: helpButton.clicked()

                background: Item {
                    FocusRing {
                        control: helpButton
                        offset: 0
                        radius: width / 2
                    }
                }

                contentItem: Text {
                    // Material Icons "help_outline".
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Theme.iconFontFamily
                    font.pixelSize: 20
                    color: Theme.mutedTextOnDark
                    text: "\ue8fd"
                }
            }

            Item { Layout.fillWidth: true }

            MaterialSwitch {
                id: socialOnlySwitch

                objectName: "socialOnlySwitch"
                Material.accent: Theme.switchOn
                Accessible.role: Accessible.CheckBox
                Accessible.name: "Только для соц.сетей"
                checked: ApiBloc.isSocialOnly
                onToggled: {
                    ApiBloc.isSocialOnly = checked
                    // Toggling replaced the binding with a plain value; follow the controller again.
                    checked = Qt.binding(() => ApiBloc.isSocialOnly)
                }
                Keys.onReturnPressed: socialOnlySwitch.clickWithoutPointer()
                Keys.onEnterPressed: socialOnlySwitch.clickWithoutPointer()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.divider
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
                color: Theme.textOnDark
                font.pixelSize: 15
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            Rectangle {
                implicitWidth: 100
                implicitHeight: 6
                radius: 3
                color: Theme.pingFast
            }

            Label {
                objectName: "selectedPing"
                text: card._selected.ping !== undefined ? card._selected.ping + " мс" : ""
                color: Theme.textOnDark
                font.pixelSize: 15
            }

            Text {
                // Material Icons "arrow_forward_ios".
                font.family: Theme.iconFontFamily
                font.pixelSize: 16
                color: Theme.mutedTextOnDark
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
        // Takes the keyboard while open, so that Tab stays on its button.
        focus: true
        // Opened only by the help icon; dragging down still closes it.
        dragMargin: 0

        ShadowlessBackground { item: helpSheet.background }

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
                id: helpSheetClose

                objectName: "helpSheetClose"
                Layout.alignment: Qt.AlignHCenter
                focus: true
                text: "Закрыть"
                Accessible.role: Accessible.Button
                Accessible.name: "Закрыть"
                font.capitalization: Font.MixedCase
                onClicked: helpSheet.close()
                Keys.onReturnPressed: helpSheetClose.clicked()
                Keys.onEnterPressed: helpSheetClose.clicked()
                Accessible.onPressAction: helpSheetClose.clicked()

                ShadowlessBackground { item: helpSheetClose.background }
            }

            Item { Layout.fillHeight: true }
        }
    }
}
