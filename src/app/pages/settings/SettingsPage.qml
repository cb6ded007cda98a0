import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// The account id with a click-to-copy action, the Telegram links, the version and the
// legal links. It looks the same in every controller state.
Rectangle {
    id: page

    objectName: "settingsPage"
    color: Theme.surface

    DeviceIdCopier {
        id: copier

        onCopied: (deviceId) => messageBar.show("ID скопирован: " + deviceId)
    }

    component OptionTile: AbstractButton {
        id: tile

        property string iconGlyph

        Layout.fillWidth: true
        padding: 16
        focusPolicy: Qt.StrongFocus

        Accessible.role: Accessible.Button
        Accessible.name: tile.text
        Accessible.description: "Открывает Telegram"

        Keys.onReturnPressed: tile.clicked()
        Keys.onEnterPressed: tile.clicked()
        // A screen reader's press is a click too; the controls do not pass it on by themselves.
        Accessible.onPressAction: tile.clicked()

        background: Item {
            FocusRing {
                objectName: "focusRing"
                control: tile
                offset: -2
                radius: 14
            }
        }

        contentItem: RowLayout {
            spacing: 16

            Text {
                font.family: Theme.iconFontFamily
                font.pixelSize: 24
                color: Theme.accent
                text: tile.iconGlyph
            }

            Label {
                Layout.fillWidth: true
                text: tile.text
                color: Theme.textOnDark
                font.pixelSize: 15
                elide: Text.ElideRight
            }

            Text {
                // Material Icons "arrow_forward_ios".
                font.family: Theme.iconFontFamily
                font.pixelSize: 14
                color: Theme.mutedTextOnDark
                text: "\ue5e1"
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 8
        spacing: 16

        Label {
            objectName: "settingsTitle"
            Layout.topMargin: 16
            text: "Настройки"
            color: Theme.textOnDark
            font.pixelSize: 22
            font.bold: true
        }

        // The account card: a click copies the device id, read afresh rather than taken
        // from the text shown.
        AbstractButton {
            id: accountCard

            objectName: "accountCard"
            Layout.fillWidth: true
            padding: 16
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Аккаунт: скопировать ID устройства"
            Accessible.description: ApiBloc.user.userId ?? ""
            onClicked: copier.copy()
            Keys.onReturnPressed: accountCard.clicked()
            Keys.onEnterPressed: accountCard.clicked()
            Accessible.onPressAction: accountCard.clicked()

            background: Rectangle {
                color: Theme.tile
                radius: 16

                FocusRing {
                    objectName: "focusRing"
                    control: accountCard
                    radius: 19
                }
            }

            contentItem: ColumnLayout {
                spacing: 8

                Label {
                    text: "Аккаунт"
                    color: Theme.textOnDark
                    font.pixelSize: 16
                    font.bold: true
                }

                RowLayout {
                    spacing: 8

                    Label {
                        objectName: "userId"
                        Layout.fillWidth: true
                        text: ApiBloc.user.userId ?? ""
                        color: Theme.textOnDark
                        font.pixelSize: 12
                        elide: Text.ElideMiddle
                    }

                    Text {
                        // Material Icons "content_copy".
                        font.family: Theme.iconFontFamily
                        font.pixelSize: 20
                        color: Theme.mutedTextOnDark
                        text: "\ue14d"
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: options.implicitHeight
            color: Theme.tile
            radius: 16

            ColumnLayout {
                id: options

                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0

                OptionTile {
                    objectName: "telegramChannelRow"
                    // Material Icons "send", a paper plane.
                    iconGlyph: "\ue163"
                    text: "Telegram про блокировки VPN"
                    onClicked: ApiBloc.launchTelegramChannel()
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: 1
                    color: Theme.divider
                }

                OptionTile {
                    objectName: "telegramSupportRow"
                    // Material Icons "support_agent".
                    iconGlyph: "\uf0e2"
                    text: "Поддержка в Telegram"
                    onClicked: ApiBloc.launchTelegramSupport()
                }
            }
        }

        Item { Layout.fillHeight: true }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "v" + ProductInfo.version
            color: Theme.mutedTextOnDark
            font.pixelSize: 13
        }

        LegalLinks {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: -12
        }
    }

    MessageBar {
        id: messageBar

        objectName: "messageBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
    }
}
