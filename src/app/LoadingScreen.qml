import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// The first screen: the splash picture and a spinner while the controller signs in and
// loads the profile and the locations. On success it gives its place in the stack to the
// three-tab shell for good; on failure it offers a retry of the whole loading.
Rectangle {
    id: screen

    objectName: "loadingScreen"
    color: Theme.surface

    // Set once the shell has been asked for: a later ApiLoaded must not replace the shell.
    property bool _leaving: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillHeight: true }

        Image {
            objectName: "splashImage"
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Kevra/app/assets/images/splash_icon.png"
        }

        BusyIndicator {
            objectName: "loadingSpinner"
            Layout.alignment: Qt.AlignHCenter
            running: true
        }

        Item { Layout.fillHeight: true }
    }

    // On this screen the retry is the only way on: a dialog closed by a click outside or
    // by Escape would leave the spinner turning with nothing to press.
    ServerErrorDialog {
        id: errorDialog

        closePolicy: Popup.NoAutoClose
        wanted: !screen._leaving
        retry: () => ApiBloc.reloadAuth()
    }

    Connections {
        target: ApiBloc

        function onStateChanged(state) {
            if (screen._leaving)
                return
            if (state === ApiState.ApiLoaded) {
                screen._leaving = true
                errorDialog.close()
                screen.StackView.view.replace(screen, Qt.resolvedUrl("NavigationBottomBar.qml"))
            } else if (state === ApiState.ApiError) {
                errorDialog.showAfterFrame()
            }
        }
    }

    // Sent before the first frame, once per creation of the screen.
    Component.onCompleted: ApiBloc.initializeApp()
}
