import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// One subscription period. The whole tile takes the click; the selected one stands out
// by its lighter background, a blue outline and a filled radio mark. A RadioButton, so that
// a screen reader hears one of four choices and which one is chosen; the page owns the
// choice, so a click only reports itself and the mark follows `isSelected`.
RadioButton {
    id: option

    property string title
    property string price
    property bool isSelected: false

    // Each click; the page decides what a tap selects.
    signal tap()


    padding: 16
    topPadding: 14
    bottomPadding: 14
    focusPolicy: Qt.StrongFocus
    autoExclusive: false
    checked: option.isSelected
    // The mark is drawn in the row below.
    indicator: null

    Accessible.role: Accessible.RadioButton
    Accessible.name: option.title + ", " + option.price

    onClicked: {
        // The click toggled `checked` by itself; follow the page's choice again.
        option.checked = Qt.binding(() => option.isSelected)
        option.tap()
    }
    Keys.onReturnPressed: option.clicked()
    Keys.onEnterPressed: option.clicked()
    // A screen reader's press or toggle is a click too. Left to Qt, either would flip `checked`
    // alone: the tile would say it is chosen while the page's choice stays where it was.
    Accessible.onPressAction: option.clicked()
    Accessible.onToggleAction: option.clicked()

    background: Rectangle {
        objectName: "optionBackground"
        radius: 12
        color: option.isSelected ? Theme.optionTileSelected : Theme.optionTile
        border.width: option.isSelected ? 2 : 0
        border.color: Theme.accent

        FocusRing {
            objectName: "focusRing"
            control: option
            radius: 15
        }
    }

    contentItem: RowLayout {
        spacing: 12

        Text {
            objectName: "radioMark"
            // Material Icons "radio_button_checked" / "radio_button_unchecked".
            font.family: Theme.iconFontFamily
            font.pixelSize: 22
            color: option.isSelected ? Theme.accent : Theme.textOnDark
            text: option.isSelected ? "\ue837" : "\ue836"
        }

        Label {
            Layout.fillWidth: true
            text: option.title
            color: Theme.textOnDark
            font.pixelSize: 16
        }

        Label {
            text: option.price
            color: Theme.textOnDark
            font.pixelSize: 16
            font.bold: true
        }
    }
}
