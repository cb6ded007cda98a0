import QtQuick
import QtQuick.Controls
import QtTest
import Kevra
import KevraTest

Item {
    id: root

    width: 400
    height: 650

    Component {
        id: stackComponent

        StackView {
            anchors.fill: parent
            initialItem: NavigationBottomBar {}
        }
    }

    SignalSpy {
        id: premiumLoaded

        signalName: "loaded"
    }

    ScreenTestCase {
        id: testCase

        name: "NavigationBottomBar"

        // Every tab index the shell marked as current, in order.
        property var marked: []

        function createShell() {
            const stack = createTemporaryObject(stackComponent, root)
            verify(stack)
            const shell = stack.currentItem
            compare(shell.objectName, "navigationBottomBar")
            testCase.marked = []
            shell._currentIndexChanged.connect(() => testCase.marked.push(shell._currentIndex))
            premiumLoaded.clear()
            premiumLoaded.target = findChild(shell, "pageLoader1")
            return shell
        }

        function page(shell, index) {
            return findChild(shell, "pageLoader" + index).item
        }

        function labelOf(shell, index) {
            return findChild(findChild(shell, "navItem" + index), "navLabel")
        }

        function test_startsOnHomeWithOnlyHomeCreated() {
            const shell = createShell()
            compare(shell._currentIndex, 0)
            verify(page(shell, 0) !== null)
            compare(page(shell, 0).objectName, "homeScreen")
            compare(page(shell, 1), null)
            compare(page(shell, 2), null)
            compare(labelOf(shell, 0).text, "Главная")
            compare(labelOf(shell, 1).text, "Премиум")
            compare(labelOf(shell, 2).text, "Настройки")
            // All labels are shown, the current one in the accent colour.
            for (let i = 0; i < 3; ++i)
                verify(labelOf(shell, i).visible)
            verify(Qt.colorEqual(labelOf(shell, 0).color, "#28B6F3"))
            verify(Qt.colorEqual(labelOf(shell, 1).color, "white"))
        }

        function test_settingsFromHomeSkipsPremium() {
            const shell = createShell()
            mouseClick(findChild(shell, "navItem2"))
            // Marked at once, before any frame.
            compare(shell._currentIndex, 2)
            verify(Qt.colorEqual(labelOf(shell, 2).color, "#28B6F3"))
            verify(Qt.colorEqual(labelOf(shell, 0).color, "white"))
            compare(findChild(findChild(shell, "navItem2"), "navLabel").font.pixelSize, 14)
            waitForRendering(shell)
            waitForRendering(shell)
            verify(page(shell, 2) !== null)
            compare(page(shell, 2).objectName, "settingsScreen")
            compare(findChild(shell, "pageLoader2").x, 0)
            compare(page(shell, 0), null)
            compare(premiumLoaded.count, 0)
            compare(testCase.marked, [2])
        }

        function test_premiumChoiceStartsOverOnEachVisit() {
            const shell = createShell()
            mouseClick(findChild(shell, "navItem1"))
            let premium = page(shell, 1)
            verify(premium !== null)
            const subscription = findChild(premium, "subscriptionPage")
            compare(subscription.selectedTariff, 4)
            mouseClick(findChild(premium, "tariff2"))
            compare(subscription.selectedTariff, 2)

            mouseClick(findChild(shell, "navItem0"))
            compare(page(shell, 1), null)
            mouseClick(findChild(shell, "navItem1"))
            premium = page(shell, 1)
            verify(premium !== null)
            compare(findChild(premium, "subscriptionPage").selectedTariff, 4)
            verify(findChild(premium, "tariff4").isSelected)
            verify(!findChild(premium, "tariff2").isSelected)
        }

        function test_mouseDragDoesNotMoveTheView() {
            const shell = createShell()
            const view = findChild(shell, "pageView")
            mouseDrag(view, 350, 300, -300, 0)
            compare(view.position, 0)
            compare(shell._currentIndex, 0)
            compare(premiumLoaded.count, 0)
        }

        function test_shortTouchSwipeSpringsBack() {
            const shell = createShell()
            const view = findChild(shell, "pageView")
            const touch = touchEvent(view)
            // The pauses are the pace of a slow finger, not waits for the screen.
            touch.press(0, view, 300, 300).commit()
            for (let x = 295; x >= 240; x -= 5) {
                wait(20)
                touch.move(0, view, x, 300).commit()
            }
            verify(view.position > 0 && view.position < 0.5, "position " + view.position)
            wait(100)
            touch.release(0, view, 240, 300).commit()
            tryCompare(view, "position", 0, 2000)
            compare(shell._currentIndex, 0)
            compare(testCase.marked, [])
            tryCompare(findChild(shell, "pageLoader1"), "item", null, 1000)
        }

        function test_touchSwipePastHalfwayLandsOnTheNextPage() {
            const shell = createShell()
            const view = findChild(shell, "pageView")
            const touch = touchEvent(view)
            touch.press(0, view, 380, 300).commit()
            let x = 380
            // Less than half a page: the view follows the finger, nothing is reported.
            while (x > 250) {
                x -= 10
                touch.move(0, view, x, 300).commit()
            }
            verify(view.position > 0 && view.position < 0.5, "position " + view.position)
            compare(shell._currentIndex, 0)
            // Past half-way: the bar marks the premium tab and the view lands on its page.
            while (x > 150) {
                x -= 10
                touch.move(0, view, x, 300).commit()
            }
            // The window hands a drag's moves to the handler once per frame, the latest one
            // only, so the last move takes effect with the next frame.
            tryCompare(shell, "_currentIndex", 1, 2000)
            compare(view.position, 1)
            // The rest of the gesture moves nothing.
            touch.move(0, view, 20, 300).commit()
            waitForRendering(view)
            compare(view.position, 1)
            touch.release(0, view, 20, 300).commit()
            compare(view.position, 1)
            compare(testCase.marked, [1])
            verify(page(shell, 1) !== null)
            tryCompare(findChild(shell, "pageLoader0"), "item", null, 1000)
        }
    }
}
