import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// Material's switch, with the handle's shadow drawn in place. The style draws that shadow as a
// layer effect: the handle and its three shadows are rendered into two offscreen textures
// before they reach the window. A software rasteriser compiles its shaders anew for each new
// target, so on a first start this one switch was the costliest item of the shell's first
// frame, and every frame of the handle's slide rendered both textures again. The same three
// shadows under the handle give the same pixels (within one colour step) without either.
Switch {
    id: control

    // What a click does, for a press without a pointer (a key, a screen reader): the switch flips
    // and sends the signals a click sends. A screen reader's press or toggle left to Qt would
    // flip `checked` alone, and whatever follows `toggled` would be left behind.
    function clickWithoutPointer() {
        control.toggle()
        control.toggled()
        control.clicked()
    }

    Accessible.onPressAction: control.clickWithoutPointer()
    Accessible.onToggleAction: control.clickWithoutPointer()

    indicator: SwitchIndicator {
        id: switchIndicator

        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        control: control
        // No layer effect; the shadow below stands for it.
        Material.elevation: 0

        // Material's shadow for elevation 1, as its elevation effect draws it: under the
        // handle and over the track.
        Item {
            parent: switchIndicator.handle
            anchors.fill: parent
            z: -1

            BoxShadow {
                offsetY: 1
                blurRadius: 3
                spreadRadius: 0
                color: Qt.rgba(0, 0, 0, 0.2)
                source: switchIndicator.handle
            }
            BoxShadow {
                offsetY: 1
                blurRadius: 1
                spreadRadius: 0
                color: Qt.rgba(0, 0, 0, 0.14)
                source: switchIndicator.handle
            }
            BoxShadow {
                offsetY: 2
                blurRadius: 1
                spreadRadius: -1
                color: Qt.rgba(0, 0, 0, 0.12)
                source: switchIndicator.handle
            }
        }

        Ripple {
            x: switchIndicator.handle.x + switchIndicator.handle.width / 2 - width / 2
            y: switchIndicator.handle.y + switchIndicator.handle.height / 2 - height / 2
            width: 28
            height: 28
            pressed: control.pressed
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.checked ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
