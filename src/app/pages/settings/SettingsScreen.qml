import QtQuick
import Kevra

// The settings tab: nothing but the settings page.
Item {
    objectName: "settingsScreen"

    SettingsPage {
        anchors.fill: parent
    }
}
