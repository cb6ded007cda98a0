import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// One entry of the location picker. Entries are outlined by name, so two locations that
// share the selected name are both outlined.
AbstractButton {
    id: item

    property string name
    property string pingText
    property string speedText
    property string flagCode
    property color pingColor: Theme.pingFast
    property string selectedName

    readonly property bool outlined: name === selectedName
    readonly property string _flagSource: Flags.source(flagCode.toLowerCase())

    padding: 14
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: item.name + ", пинг " + item.pingText
    Accessible.description: item.outlined ? "Выбрана сейчас" : ""

    Keys.onReturnPressed: item.clicked()
    Keys.onEnterPressed: item.clicked()
    // A screen reader's press is a click too; the control does not pass it on by itself.
    Accessible.onPressAction: item.clicked()

    background: Rectangle {
        color: Theme.tile
        radius: 12
        border.width: 2
        border.color: item.outlined ? Theme.accent : "transparent"

        FocusRing {
            objectName: "focusRing"
            control: item
            radius: 15
        }
    }

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            spacing: 10

            // A code without a picture draws nothing and takes no room.
            Image {
                objectName: "locationFlag"
                visible: item._flagSource !== ""
                Layout.preferredWidth: 32
                Layout.preferredHeight: 20
                source: item._flagSource
                sourceSize.width: 64
                sourceSize.height: 40
                fillMode: Image.Stretch
            }

            Label {
                objectName: "locationName"
                Layout.fillWidth: true
                text: item.name
                color: Theme.textOnDark
                font.pixelSize: 15
                elide: Text.ElideRight
            }

            Label {
                text: item.pingText
                color: Theme.textOnDark
                font.pixelSize: 15
            }
        }

        Rectangle {
            objectName: "pingBar"
            Layout.fillWidth: true
            implicitHeight: 8
            radius: 4
            color: item.pingColor
        }

        Label {
            text: "Скорость подключения " + item.speedText
            color: Theme.mutedTextOnDark
            font.pixelSize: 13
        }
    }
}
