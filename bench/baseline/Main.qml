import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 400
    height: 650
    visible: true
    title: "Baseline"
    Material.theme: Material.Light

    Label {
        anchors.centerIn: parent
        text: "Кевра VPN"
    }
}
