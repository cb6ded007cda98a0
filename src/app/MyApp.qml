import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kevra

// The root application: the Material colours of the brand scheme and the page stack,
// whose first page is the loading screen. Further pages (the shell, the location picker)
// are pushed onto the same stack.
Item {
    id: app

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background

    StackView {
        id: stack

        objectName: "rootStack"
        anchors.fill: parent
        initialItem: loadingScreen
    }

    Component {
        id: loadingScreen

        LoadingScreen {}
    }
}
