import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kevra

// A modal message with one text button, centred in the window. A click outside (or
// Escape) closes it without running the action and reports `dismissed`; the button
// closes it first and only then runs `action`, so whatever the action opens is not
// hidden behind this dialog.
Dialog {
    id: dialog

    property string message
    property string actionText
    // What the button runs after the dialog has closed; may be null.
    property var action: null
    readonly property alias actionButton: actionButton

    // Closed some other way than by the button.
    signal dismissed()

    // Set while the button is closing the dialog.
    property bool _acting: false

    onClosed: {
        const byButton = dialog._acting
        dialog._acting = false
        if (!byButton)
            dialog.dismissed()
    }

    // A popup takes its style from the window, not from the page that declares it.
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary

    anchors.centerIn: Overlay.overlay
    // The window is 400 wide; this leaves the usual 40 of margin on each side.
    width: 320
    modal: true
    // Takes the keyboard while open: Tab stays inside, Space or Enter presses the button.
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    ShadowlessBackground { item: dialog.background }

    Label {
        objectName: "alertMessage"
        width: parent.width
        text: dialog.message
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    footer: DialogButtonBox {
        Button {
            id: actionButton

            objectName: "alertAction"
            text: dialog.actionText
            flat: true
            focus: true
            Accessible.role: Accessible.Button
            Accessible.name: dialog.actionText
            Keys.onReturnPressed: actionButton.clicked()
            Keys.onEnterPressed: actionButton.clicked()
            // A screen reader's press is a click too; the control does not pass it on by itself.
            Accessible.onPressAction: actionButton.clicked()
            font.capitalization: Font.MixedCase
            onClicked: {
                const action = dialog.action
                dialog._acting = true
                dialog.close()
                if (action)
                    action()
            }
        }
    }
}
