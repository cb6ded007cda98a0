import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The name and the size (width, height) are set from the build settings in main.cpp.
ApplicationWindow {
    required property string productName

    visible: true
    title: "Baseline"
    Material.theme: Material.Light

    Label {
        anchors.centerIn: parent
        text: productName
    }
}
