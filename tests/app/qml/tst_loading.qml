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
        id: appComponent

        MyApp {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: dialogOpened

        signalName: "opened"
    }

    ScreenTestCase {
        name: "LoadingScreen"

        function createApp() {
            const app = createTemporaryObject(appComponent, root)
            verify(app)
            const dialog = findChild(app, "serverErrorDialog")
            verify(dialog)
            dialogOpened.clear()
            dialogOpened.target = dialog
            return app
        }

        function test_initializesOnceAndShowsSplash() {
            const app = createApp()
            compare(Driver.sentEvents, ["initializeApp"])
            const stack = findChild(app, "rootStack")
            compare(stack.currentItem.objectName, "loadingScreen")
            const splash = findChild(app, "splashImage")
            compare(splash.status, Image.Ready)
            // Drawn at its own size.
            compare(splash.width, splash.sourceSize.width)
            compare(splash.height, splash.sourceSize.height)
            verify(findChild(app, "loadingSpinner").running)
            publish(ApiState.ApiLoading)
            compare(stack.currentItem.objectName, "loadingScreen")
            compare(Driver.sentEvents, ["initializeApp"])
        }

        function test_errorRetryThenShellReplacesLoadingScreen() {
            const app = createApp()
            const stack = findChild(app, "rootStack")
            const dialog = dialogOpened.target
            publish(ApiState.ApiLoading)
            publish(ApiState.ApiError)
            waitOpened(dialog)
            compare(dialog.title, "Ошибка")
            compare(dialog.message, "В данный момент сервер недоступен, попробуйте повторить или перезайти позже")
            compare(dialog.actionButton.text, "Повторить")

            // The retry runs only once the dialog has been told to close.
            let openWhenSent = null
            const recordOpen = () => { openWhenSent = dialog.opened }
            Driver.sentEventsChanged.connect(recordOpen)
            mouseClick(dialog.actionButton)
            Driver.sentEventsChanged.disconnect(recordOpen)
            compare(Driver.sentEvents, ["initializeApp", "reloadAuth"])
            compare(openWhenSent, false)
            waitClosed(dialog)

            publish(ApiState.ApiLoading)
            publish(ApiState.ApiLoaded)
            tryCompare(stack, "busy", false, 3000)
            compare(stack.depth, 1)
            compare(stack.currentItem.objectName, "navigationBottomBar")
            tryVerify(() => findChild(app, "loadingScreen") === null, 3000, "the loading screen is still alive")
            compare(dialogOpened.count, 1)

            // No way back: another ApiLoaded leaves the shell where it is.
            const shell = stack.currentItem
            publish(ApiState.ApiLoaded)
            compare(stack.currentItem, shell)
        }

        function test_failedRetryOpensTheDialogAgainOnce() {
            const app = createApp()
            const dialog = dialogOpened.target
            publish(ApiState.ApiError)
            waitOpened(dialog)
            compare(dialogOpened.count, 1)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)

            publish(ApiState.ApiLoading)
            publish(ApiState.ApiError)
            waitOpened(dialog)
            compare(dialogOpened.count, 2)
            compare(Driver.sentEvents, ["initializeApp", "reloadAuth"])
        }

        // Closing the dialog any other way would leave the spinner with nothing to press.
        function test_onlyTheRetryClosesTheDialog() {
            const app = createApp()
            const dialog = dialogOpened.target
            publish(ApiState.ApiError)
            waitOpened(dialog)
            mouseClick(root, 10, 10)
            keyClick(Qt.Key_Escape)
            mouseClick(root, 390, 640)
            // Give a close every chance to start before looking.
            wait(0)
            verify(dialog.opened)
            verify(dialog.visible)
            compare(Driver.sentEvents, ["initializeApp"])
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["initializeApp", "reloadAuth"])
            compare(findChild(app, "rootStack").currentItem.objectName, "loadingScreen")
        }
    }
}
