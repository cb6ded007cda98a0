import QtQuick
import QtQuick.Controls
import Kevra

// The root application: a page stack whose first page is the loading screen.
Item {
    id: app

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        initialItem: firstScreen
    }

    Component {
        id: firstScreen
        Item {
            // Looking the controller up creates it.
            readonly property int controllerState: ApiBloc.state
            BusyIndicator { anchors.centerIn: parent; running: true }
        }
    }
}
