import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kevra

// The fixed-size main window. It may be shown before its content: MyApp is loaded once
// start-up knows the backend's base URL.
ApplicationWindow {
    id: window

    property bool contentReady: false

    title: ProductInfo.name
    width: ProductInfo.windowWidth
    height: ProductInfo.windowHeight
    minimumWidth: ProductInfo.windowWidth
    maximumWidth: ProductInfo.windowWidth
    minimumHeight: ProductInfo.windowHeight
    maximumHeight: ProductInfo.windowHeight
    // No maximize button, and on Windows the thin border of a fixed-size window, which
    // offers no resize handles.
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint
           | Qt.WindowCloseButtonHint | Qt.MSWindowsFixedSizeDialogHint
    visible: false

    // The Material colours of the brand scheme, for everything in the window: the pages of
    // MyApp and the popups (dialogs, the help sheet), which take their style from the window.
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background

    Loader {
        objectName: "appLoader"
        anchors.fill: parent
        active: window.contentReady
        source: "MyApp.qml"
    }
}
