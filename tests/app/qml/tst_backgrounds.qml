import QtQuick
import QtQuick.Controls
import QtTest
import Kevra
import KevraTest

// The Material controls whose backgrounds the style draws as layer effects (to add their
// shadows) are drawn with their backgrounds by the software renderer too, which draws no layer
// effects: without their own fallback they would show the page through them.
Item {
    id: root

    width: 400
    height: 650

    Component {
        id: homeComponent

        StackView {
            id: stack

            anchors.fill: parent
            initialItem: HomeScreen {
                navigator: stack
            }
        }
    }

    Component {
        id: premiumComponent

        PremiumScreen {
            anchors.fill: parent
        }
    }

    Component {
        id: dialogComponent

        AlertDialog {
            message: "В данный момент сервер недоступен"
            actionText: "Повторить"
        }
    }

    ScreenTestCase {
        id: testCase

        name: "Backgrounds"

        function helpSheet() {
            const home = createTemporaryObject(homeComponent, root).currentItem
            const sheet = findChild(home, "socialOnlyHelpSheet")
            mouseClick(findChild(home, "socialOnlyHelp"))
            waitOpened(sheet)
            return sheet
        }

        // Each row shows its control and gives the background and a point of it (in the
        // background's own coordinates) that nothing else covers.
        function test_drawnByTheSoftwareRenderer_data() {
            return [
                { tag: "alert dialog", show: () => {
                    const dialog = createTemporaryObject(dialogComponent, root)
                    dialog.open()
                    testCase.waitOpened(dialog)
                    // Left of the message, halfway down: only the dialog's own background.
                    return { background: dialog.background, x: 8, y: dialog.background.height / 2 }
                } },
                { tag: "help sheet", show: () => {
                    const sheet = testCase.helpSheet()
                    return { background: sheet.background, x: 8, y: 8 }
                } },
                { tag: "help sheet's button", show: () => {
                    const button = findChild(testCase.helpSheet().contentItem, "helpSheetClose")
                    return { background: button.background, x: 4, y: button.background.height / 2 }
                } },
                { tag: "premium tab's button", show: () => {
                    const screen = createTemporaryObject(premiumComponent, root)
                    const button = findChild(findChild(screen, "subscriptionPage"), "continueButton")
                    tryVerify(() => button.visible && button.width > 0)
                    return { background: button.background, x: 6, y: button.background.height / 2 }
                } },
            ]
        }

        function test_drawnByTheSoftwareRenderer(data) {
            // The test's command line asks for the software renderer; it is what the rows check.
            compare(root.GraphicsInfo.api, GraphicsInfo.Software)
            const shown = data.show()
            const background = shown.background
            const at = background.mapToItem(root, shown.x, shown.y)
            let drawn
            const matches = () => {
                drawn = grabImage(root).pixel(Math.round(at.x), Math.round(at.y))
                return Math.abs(drawn.r - background.color.r) <= 2 / 255
                    && Math.abs(drawn.g - background.color.g) <= 2 / 255
                    && Math.abs(drawn.b - background.color.b) <= 2 / 255
            }
            // A grab may still be of a frame before the control's last change.
            const deadline = Date.now() + 2000
            while (!matches() && Date.now() < deadline)
                wait(50)
            verify(matches(), "drawn " + drawn + " where the background is " + background.color)
        }
    }
}
