import QtQuick

// Keeps a Material control's background drawn where the window's renderer draws no layer
// effects (Qt Quick's software renderer, chosen by start-up or by Qt itself where there is no
// OpenGL). The style draws its elevation shadow as the background's layer effect; without
// effects the layer would show nothing at all, so the background goes without its layer and
// is drawn plainly, without a shadow.
Binding {
    // The control's background item.
    property Item item: null

    when: item !== null && item.GraphicsInfo.api === GraphicsInfo.Software
    target: item ? item.layer : null
    property: "enabled"
    value: false
}
