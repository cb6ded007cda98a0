import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// The location picker, pushed over the shell. Choosing an entry makes it the location of
// the next connection and closes the page; the back arrow closes it and changes nothing.
// The field narrows the list to the locations whose name or country contains its text.
Page {
    id: page

    objectName: "locationPicker"

    // The controller's location list, as the location bar handed it over.
    property var locationList: []

    readonly property string _filter: searchField.text.trim().toLowerCase()
    // Each shown entry with its place in the full list, which is what the controller takes.
    readonly property var _entries: {
        const entries = []
        for (let i = 0; i < page.locationList.length; ++i) {
            const location = page.locationList[i]
            if (page._matches(location))
                entries.push({ location: location, index: i })
        }
        return entries
    }

    function _matches(location) {
        if (page._filter === "")
            return true
        return String(location.name ?? "").toLowerCase().includes(page._filter)
                || String(location.country ?? "").toLowerCase().includes(page._filter)
    }

    function pingColorFor(ping) {
        if (ping <= 50)
            return Theme.pingFast
        if (ping <= 100)
            return Theme.pingMedium
        return Theme.pingSlow
    }

    function _choose(index) {
        ApiBloc.selectLocation(index)
        page.StackView.view.pop()
    }

    background: Rectangle {
        color: Theme.surface
    }

    header: ToolBar {
        background: Rectangle {
            color: Theme.surface
        }

        RowLayout {
            anchors.fill: parent
            spacing: 4

            ToolButton {
                id: backButton

                objectName: "pickerBack"
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Назад"
                Keys.onReturnPressed: backButton.clicked()
                Keys.onEnterPressed: backButton.clicked()
                // A screen reader's press is a click too; the control does not pass it on by itself.
                Accessible.onPressAction: backButton.clicked()
                font.family: Theme.iconFontFamily
                font.pixelSize: 24
                font.capitalization: Font.MixedCase
                // Material Icons "arrow_back".
                text: "\ue5c4"
                contentItem: Text {
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: backButton.font
                    color: Theme.textOnDark
                    text: backButton.text
                }
                onClicked: page.StackView.view.pop()
            }

            Label {
                Layout.fillWidth: true
                text: "Выберите локацию"
                color: Theme.textOnDark
                font.pixelSize: 20
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        TextField {
            id: searchField

            objectName: "locationSearch"
            Layout.fillWidth: true
            placeholderText: "Введите страну"
            Accessible.role: Accessible.EditableText
            Accessible.name: "Поиск локации по стране"
            placeholderTextColor: Theme.mutedTextOnDark
            color: Theme.textOnDark
            font.pixelSize: 15
            leftPadding: 16
            rightPadding: 16
            topPadding: 14
            bottomPadding: 14
            background: Rectangle {
                color: Theme.field
                radius: 12
                // A field being typed into says so, whether it was clicked or reached by Tab.
                border.width: searchField.activeFocus ? 2 : 0
                border.color: Theme.accent
            }
        }

        ListView {
            id: list

            objectName: "locationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            model: page._entries

            delegate: LocationItem {
                required property var modelData
                required property int index

                objectName: "locationItem" + index
                width: ListView.view.width
                name: modelData.location.name ?? ""
                pingText: modelData.location.ping + " мс"
                speedText: "Высокая"
                flagCode: modelData.location.flag ?? ""
                pingColor: page.pingColorFor(modelData.location.ping)
                selectedName: ApiBloc.selectedLocation.name ?? ""
                onClicked: page._choose(modelData.index)
                // An entry reached by Tab scrolls into view, and the next ones get built.
                onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(index, ListView.Contain)
            }
        }
    }
}
