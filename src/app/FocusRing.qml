import QtQuick
import Kevra

// The keyboard-focus mark of a control: a white outline just outside it, drawn only while
// the control has focus from the keyboard (Tab), never after a click, so that the screens
// look the same to a mouse user. Place it in the control's background.
Rectangle {
    // The control whose focus is shown.
    property Item control: null
    // How far the outline stands outside the control.
    property real offset: 3

    anchors.fill: parent
    anchors.margins: -offset
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: control !== null && control.visualFocus
}
