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
        id: termsOfUse

        objectName: "termsOfUseLink"
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        text: "Terms of use"
        // The visible words stay in the name, so that a spoken command finds the link.
        Accessible.role: Accessible.Button
        Accessible.name: "Условия использования (Terms of use)"
        Keys.onReturnPressed: termsOfUse.clicked()
        Keys.onEnterPressed: termsOfUse.clicked()
        // A screen reader's press is a click too; the control does not pass it on by itself.
        Accessible.onPressAction: termsOfUse.clicked()
        font.capitalization: Font.MixedCase
        font.pixelSize: 12
        Material.foreground: Theme.linkTextOnDark
        onClicked: ApiBloc.launchTermsOfUse()
    }

    Label {
        anchors.verticalCenter: parent.verticalCenter
        text: "|"
        color: Theme.separatorOnDark
        font.pixelSize: 12
    }

    Button {
        id: privacyPolicy

        objectName: "privacyPolicyLink"
        anchors.verticalCenter: parent.verticalCenter
        flat: true
        text: "Privacy policy"
        Accessible.role: Accessible.Button
        Accessible.name: "Политика конфиденциальности (Privacy policy)"
        Keys.onReturnPressed: privacyPolicy.clicked()
        Keys.onEnterPressed: privacyPolicy.clicked()
        Accessible.onPressAction: privacyPolicy.clicked()
        font.capitalization: Font.MixedCase
        font.pixelSize: 12
        Material.foreground: Theme.linkTextOnDark
        onClicked: ApiBloc.launchPrivacyPolicy()
    }
}
