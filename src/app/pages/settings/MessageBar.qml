import QtQuick
import QtQuick.Controls
import Kevra

// A transient message at the bottom of the page. Messages never cover each other: one
// shown while another is up waits until the first has gone.
Rectangle {
    id: bar

    // How long each message stays up, in milliseconds.
    property int duration: 4000
    readonly property string currentText: _current
    readonly property int pendingCount: _queue.length

    property string _current
    property var _queue: []

    function show(text) {
        bar._queue = bar._queue.concat([text])
        if (!bar.visible)
            bar._showNext()
    }

    function _showNext() {
        if (bar._queue.length === 0) {
            bar._current = ""
            bar.visible = false
            return
        }
        bar._current = bar._queue[0]
        bar._queue = bar._queue.slice(1)
        bar.visible = true
        hideTimer.restart()
    }

    visible: false
    implicitHeight: Math.max(48, text.implicitHeight + 28)
    radius: 4
    color: Theme.messageBar

    Label {
        id: text

        objectName: "messageText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        text: bar._current
        color: Theme.textOnDark
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    Timer {
        id: hideTimer

        interval: bar.duration
        onTriggered: bar._showNext()
    }
}
