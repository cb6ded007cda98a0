import QtQuick
import QtQuick.Controls
import Kevra

// The root application: the page stack, whose first page is the loading screen. Further
// pages (the shell, the location picker) are pushed onto the same stack. The Material
// colours come from the window it is loaded into.
Item {
    id: app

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
