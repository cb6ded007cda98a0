import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kevra

// "Terms of use" | "Privacy policy": the two legal documents, opened in the browser by the
// controller. The premium and the settings tabs show the same pair.
Row {
    id: links

    spacing: 0

    Button {
        objectName: "termsOfUseLink"
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        text: "Terms of use"
        font.capitalization: Font.MixedCase
        font.pixelSize: 12
        Material.foreground: "#BDBDBD"
        onClicked: ApiBloc.launchTermsOfUse()
    }

    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: "|"
        color: "#757575"
        font.pixelSize: 12
    }

    Button {
        objectName: "privacyPolicyLink"
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        text: "Privacy policy"
        font.capitalization: Font.MixedCase
        font.pixelSize: 12
        Material.foreground: "#BDBDBD"
        onClicked: ApiBloc.launchPrivacyPolicy()
    }
}
