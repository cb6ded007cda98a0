import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kevra

// The three-tab shell: a horizontally paged view over a bottom navigation bar. A page
// exists only while some part of it is in view; it is created when it comes into view and
// discarded when it leaves, so no tab keeps local state between visits.
Rectangle {
    id: shell

    objectName: "navigationBottomBar"
    color: Theme.surface

    // The tab the bar marks as current.
    property int _currentIndex: 0
    // The page the view reported last; the view springs back to it after a short swipe.
    property int _reportedIndex: 0

    readonly property var _pageUrls: ["", Qt.resolvedUrl("pages/premium/PremiumScreen.qml"),
        Qt.resolvedUrl("pages/settings/SettingsScreen.qml")]

    readonly property var _tabs: [
        { label: "Главная", icon: "\ue88a" },       // home
        { label: "Премиум", icon: "\ue870" },       // credit_card
        { label: "Настройки", icon: "\ue8b8" }      // settings
    ]

    // Marks the tab at once and moves the view onto its page. The move is a jump: a
    // 300-microsecond animation ends before the next frame, so the view never shows, and
    // never reports, a page in between.
    function _openPage(index) {
        if (index < 0 || index >= shell._tabs.length)
            return
        shell._currentIndex = index
        // Whatever is left of a swipe that led here moves nothing any more.
        swipe.consumed = swipe.active
        springBack.stop()
        pageView.position = index
    }

    Item {
        id: pageView

        objectName: "pageView"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bar.top
        clip: true

        // Position of the view in pages: 0 shows home, 1 premium, 2 settings.
        property real position: 0

        // The view reports a page as soon as it is nearer to that page than to the one it
        // reported last (half-way through a swipe), and the report opens it.
        onPositionChanged: {
            const nearest = Math.round(position)
            if (nearest !== shell._reportedIndex) {
                shell._reportedIndex = nearest
                shell._openPage(nearest)
            }
        }

        Repeater {
            model: shell._tabs.length

            delegate: Loader {
                id: pageLoader

                required property int index

                objectName: "pageLoader" + index
                x: (index - pageView.position) * pageView.width
                width: pageView.width
                height: pageView.height
                active: Math.abs(index - pageView.position) < 1

                // Home is built with the shell; the other tabs, with the players and types
                // only they use, are read the first time they come into view.
                Component.onCompleted: {
                    if (index === 0)
                        sourceComponent = homePage
                    else
                        source = shell._pageUrls[index]
                }
            }
        }

        // Touch and pen swipe between pages; the mouse does not drag the view.
        Item {
            anchors.fill: parent

            DragHandler {
                id: swipe

                // Set when a report took over the swipe: the rest of the gesture is ignored.
                property bool consumed: false
                property real startPosition: 0

                target: null
                acceptedDevices: PointerDevice.TouchScreen | PointerDevice.Stylus
                yAxis.enabled: false

                onActiveChanged: {
                    if (active) {
                        consumed = false
                        springBack.stop()
                        startPosition = pageView.position
                        return
                    }
                    if (consumed)
                        return
                    // A quick fling turns the page even when it did not reach half-way.
                    const velocity = centroid.velocity.x
                    const flingSpeed = 400
                    if (velocity < -flingSpeed && shell._reportedIndex < shell._tabs.length - 1)
                        shell._openPage(shell._reportedIndex + 1)
                    else if (velocity > flingSpeed && shell._reportedIndex > 0)
                        shell._openPage(shell._reportedIndex - 1)
                    else
                        springBack.restart()
                }

                onTranslationChanged: {
                    if (!active || consumed || pageView.width <= 0)
                        return
                    const wanted = startPosition - translation.x / pageView.width
                    pageView.position = Math.max(0, Math.min(shell._tabs.length - 1, wanted))
                }
            }
        }

        NumberAnimation {
            id: springBack

            target: pageView
            property: "position"
            to: shell._reportedIndex
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    Rectangle {
        id: bar

        objectName: "bottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        color: Theme.tile

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Repeater {
                model: shell._tabs.length

                // Tab buttons, so that a screen reader hears page tabs; the shell, not the
                // button, decides which one is current.
                delegate: TabButton {
                    id: navItem

                    required property int index
                    readonly property bool current: shell._currentIndex === index
                    readonly property color tint: current ? Theme.accent : Theme.textOnDark

                    objectName: "navItem" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: shell._tabs[index].label
                    focusPolicy: Qt.StrongFocus
                    checkable: false
                    padding: 0

                    Accessible.role: Accessible.PageTab
                    Accessible.name: "Вкладка «" + shell._tabs[index].label + "»"
                    Accessible.selectable: true
                    Accessible.selected: navItem.current

                    onClicked: shell._openPage(index)
                    Keys.onReturnPressed: navItem.clicked()
                    Keys.onEnterPressed: navItem.clicked()
                    // A screen reader's press opens the tab like a click; a tab offers no
                    // press to a screen reader without it.
                    Accessible.onPressAction: navItem.clicked()

                    background: Item {
                        FocusRing {
                            objectName: "focusRing"
                            control: navItem
                            offset: -4
                            radius: 8
                        }
                    }

                    contentItem: Column {
                        spacing: 2
                        topPadding: 10

                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            font.family: Theme.iconFontFamily
                            font.pixelSize: navItem.current ? 21 : 20
                            color: navItem.tint
                            text: shell._tabs[navItem.index].icon
                        }

                        Text {
                            objectName: "navLabel"
                            anchors.horizontalCenter: parent.horizontalCenter
                            font.pixelSize: navItem.current ? 14 : 12
                            color: navItem.tint
                            text: navItem.text
                        }
                    }
                }
            }
        }
    }

    Component {
        id: homePage

        HomeScreen {
            navigator: shell.StackView.view
        }
    }

}
