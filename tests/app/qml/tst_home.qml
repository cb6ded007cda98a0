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
        id: homeComponent

        StackView {
            id: stack

            anchors.fill: parent
            initialItem: HomeScreen {
                navigator: stack
            }
        }
    }

    ScreenTestCase {
        name: "HomeScreen"

        function createHome() {
            const stack = createTemporaryObject(homeComponent, root)
            verify(stack)
            return stack.currentItem
        }

        function test_pressByStatus_data() {
            return [
                { tag: "free", status: "free", sends: false },
                { tag: "Free", status: "Free", sends: true },
                { tag: "FREE", status: "FREE", sends: true },
                { tag: "premium", status: "premium", sends: true }
            ]
        }

        function test_pressByStatus(data) {
            Driver.setUser("user-7", data.status)
            const home = createHome()
            const dialog = findChild(home, "premiumRequiredDialog")
            mouseClick(findChild(home, "powerButton"))
            if (data.sends) {
                compare(Driver.sentEvents, ["togglePowerButton"])
                verify(!dialog.visible)
                return
            }
            waitOpened(dialog)
            compare(Driver.sentEvents, [])
            compare(dialog.title, "Ошибка")
            compare(dialog.message, "Приобретите премиум тариф для пользования VPN")
            compare(dialog.actionButton.text, "OK")
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, [])
        }

        function test_stateTable_data() {
            return [
                { tag: "ApiLoaded", state: ApiState.ApiLoaded, layout: true, button: true },
                { tag: "PowerButtonLoading", state: ApiState.PowerButtonLoading, layout: true, button: false },
                { tag: "ApiInitial", state: ApiState.ApiInitial, layout: false, button: false },
                { tag: "ApiLoading", state: ApiState.ApiLoading, layout: false, button: false },
                { tag: "PowerButtonInitial", state: ApiState.PowerButtonInitial, layout: false, button: false },
                { tag: "PowerButtonLoaded", state: ApiState.PowerButtonLoaded, layout: false, button: false },
                // A payment running or failed on the premium tab leaves the button in place.
                { tag: "ApiLoadingPayment", state: ApiState.ApiLoadingPayment, layout: true, button: true },
                { tag: "ApiLoadedPayment", state: ApiState.ApiLoadedPayment, layout: true, button: true },
                { tag: "ApiErrorPayment", state: ApiState.ApiErrorPayment, layout: true, button: true }
            ]
        }

        function test_stateTable(data) {
            const home = createHome()
            publish(data.state)
            compare(findChild(home, "homeLayout").visible, data.layout)
            compare(findChild(home, "homeSpinner").visible, !data.layout)
            compare(findChild(home, "powerButton").visible, data.button)
            compare(findChild(home, "powerSpinner").visible, data.layout && !data.button)
            verify(!findChild(home, "serverErrorDialog").visible)
        }

        function test_connectingShowsSpinnerWithConnectedText() {
            const home = createHome()
            compare(findChild(home, "connectionStatus").text, "Отключено")
            Driver.setConnected(true)
            publish(ApiState.PowerButtonLoading)
            verify(findChild(home, "powerSpinner").running)
            verify(!findChild(home, "powerButton").visible)
            compare(findChild(home, "connectionStatus").text, "Подключено")
        }

        // Each property tells its own change: the screen follows the connection and the
        // location without a state being delivered.
        function test_followsItsPropertiesWithoutAState() {
            const home = createHome()
            const delivered = Driver.deliveredCount
            Driver.setConnected(true)
            compare(findChild(home, "connectionStatus").text, "Подключено")
            verify(Qt.colorEqual(findChild(home, "innerDisc").color, "#289DF1"))
            Driver.setLocations([{ name: "Франция", country: "France", flag: "fr", ping: 30 }])
            compare(Driver.accessibleName(findChild(home, "locationBar")), "Локация: Франция")
            Driver.setConnected(false)
            compare(findChild(home, "connectionStatus").text, "Отключено")
            compare(Driver.deliveredCount, delivered)
        }

        function test_buttonLook() {
            const home = createHome()
            const button = findChild(home, "powerButton")
            const outer = findChild(home, "outerDisc")
            const inner = findChild(home, "innerDisc")
            compare(button.width, 180)
            compare(outer.width, 180)
            compare(inner.width, 120)
            verify(Qt.colorEqual(inner.color, "#3B3B3B"))
            verify(Qt.colorEqual(outer.color, Qt.rgba(0x3B / 255, 0x3B / 255, 0x3B / 255, 0.2)))
            Driver.setConnected(true)
            publish(ApiState.ApiLoaded)
            verify(Qt.colorEqual(inner.color, "#289DF1"))
            verify(Qt.colorEqual(outer.color, Qt.rgba(0x28 / 255, 0x9D / 255, 0xF1 / 255, 0.2)))
            // The corner of the square is not part of the disc.
            mouseClick(button, 5, 5)
            compare(Driver.sentEvents, [])
            mouseClick(button, 90, 5)
            compare(Driver.sentEvents, ["togglePowerButton"])
        }

        function test_failedToggleOffersRetryThatBringsTheButtonBack() {
            const home = createHome()
            mouseClick(findChild(home, "powerButton"))
            publish(ApiState.PowerButtonInitial)
            publish(ApiState.PowerButtonError)
            verify(findChild(home, "homeSpinner").visible)
            verify(!findChild(home, "powerButton").visible)
            const dialog = findChild(home, "serverErrorDialog")
            waitOpened(dialog)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["togglePowerButton", "reload"])
            tryVerify(() => findChild(home, "powerButton").visible, 2000, "the button did not come back")
        }

        function test_dismissedErrorDialogAlsoBringsTheButtonBack_data() {
            return [
                { tag: "click outside", escape: false },
                { tag: "Escape", escape: true }
            ]
        }

        function test_dismissedErrorDialogAlsoBringsTheButtonBack(data) {
            const home = createHome()
            publish(ApiState.PowerButtonInitial)
            publish(ApiState.PowerButtonError)
            const dialog = findChild(home, "serverErrorDialog")
            waitOpened(dialog)
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 5, 5)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["reload"])
            tryVerify(() => findChild(home, "powerButton").visible, 2000, "the button did not come back")
        }

        // A connect that failed on this machine says why; one that failed at the backend keeps
        // the server's text.
        function test_failedConnectNamesItsCause_data() {
            const server = "В данный момент сервер недоступен, попробуйте повторить или перезайти позже"
            return [
                { tag: "backend", failure: { cause: "backend" }, message: server },
                { tag: "no cause", failure: {}, message: server },
                { tag: "port held by a named program",
                  failure: { cause: "port", port: 10823, program: "python3", otherUsersClient: false },
                  message: "Порт 10823 занят программой «python3». Закройте её и попробуйте снова." },
                { tag: "API port held by an unnamed program",
                  failure: { cause: "port", port: 8084, program: "", otherUsersClient: false },
                  message: "Порт 8084 занят другой программой. Закройте её и попробуйте снова." },
                { tag: "port held by another user's client",
                  failure: { cause: "port", port: 10823, program: "kevra-vpn.exe", otherUsersClient: true },
                  message: "Порт 10823 занят Кевра VPN другого пользователя этого компьютера." },
                { tag: "core refused",
                  failure: { cause: "core" },
                  message: "Не удалось запустить VPN. Попробуйте ещё раз или выберите другую локацию." },
                { tag: "proxy not switched on",
                  failure: { cause: "proxy" }, message: "Не удалось включить системный прокси Windows." }
            ]
        }

        function test_failedConnectNamesItsCause(data) {
            const home = createHome()
            Driver.setConnectFailure(data.failure)
            publish(ApiState.PowerButtonInitial)
            publish(ApiState.PowerButtonError)
            const dialog = findChild(home, "serverErrorDialog")
            waitOpened(dialog)
            compare(dialog.title, "Ошибка")
            compare(dialog.message, data.message)
            compare(dialog.actionText, "Повторить")
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["reload"])
            // A start-up failure afterwards is the backend's again.
            publish(ApiState.ApiError)
            waitOpened(dialog)
            compare(dialog.message, "В данный момент сервер недоступен, попробуйте повторить или перезайти позже")
        }

        // The line under "Подключено" (ConnectionLine: 0 absent, 1 checking, 2 works, 3 no
        // traffic, 4 proxy changed) and the button it offers.
        function test_connectionLine_data() {
            return [
                { tag: "absent", connected: true, line: 0, text: "", action: "", event: "" },
                { tag: "checking", connected: true, line: 1, text: "Проверяем соединение…", action: "", event: "" },
                { tag: "works", connected: true, line: 2, text: "Соединение работает · 48 мс", action: "", event: "" },
                { tag: "no traffic", connected: true, line: 3, text: "Нет связи через сервер",
                  action: "Переподключить", event: "reconnect" },
                { tag: "proxy changed", connected: true, line: 4, text: "Системный прокси изменён вне Кевра VPN",
                  action: "Вернуть", event: "restoreSystemProxy" },
                { tag: "disconnected", connected: false, line: 3, text: "", action: "", event: "" }
            ]
        }

        function test_connectionLine(data) {
            const home = createHome()
            Driver.setConnected(data.connected)
            Driver.setConnectionLine(data.line, 48)
            const line = findChild(home, "connectionCheckLine")
            const text = findChild(home, "connectionCheckText")
            const action = findChild(home, "connectionCheckAction")
            compare(line.visible, data.text !== "")
            compare(findChild(home, "connectionStatus").text, data.connected ? "Подключено" : "Отключено")
            if (data.text === "")
                return
            compare(text.text, data.text)
            compare(Driver.accessibleName(text), data.text)
            compare(action.visible, data.action !== "")
            // The power button stays, so the user can always switch off.
            verify(findChild(home, "powerButton").visible)
            if (data.action === "")
                return
            compare(action.text, data.action)
            compare(Driver.accessibleName(action), data.action)
            mouseClick(action)
            compare(Driver.sentEvents, [data.event])
        }

        function test_apiErrorOffersRetry() {
            const home = createHome()
            publish(ApiState.ApiError)
            verify(findChild(home, "homeSpinner").visible)
            const dialog = findChild(home, "serverErrorDialog")
            waitOpened(dialog)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["reload"])
            tryVerify(() => findChild(home, "powerButton").visible, 2000, "the button did not come back")
        }

        function test_connectedUserCanDisconnectDuringAPayment_data() {
            return [
                { tag: "ApiLoadingPayment", state: ApiState.ApiLoadingPayment },
                { tag: "ApiErrorPayment", state: ApiState.ApiErrorPayment }
            ]
        }

        function test_connectedUserCanDisconnectDuringAPayment(data) {
            Driver.setConnected(true)
            const home = createHome()
            publish(data.state)
            verify(Qt.colorEqual(findChild(home, "innerDisc").color, "#289DF1"))
            compare(findChild(home, "connectionStatus").text, "Подключено")
            mouseClick(findChild(home, "powerButton"))
            compare(Driver.sentEvents, ["togglePowerButton"])
            // The premium tab answers its own failures; the home tab opens no dialog for them.
            wait(0)
            verify(!findChild(home, "serverErrorDialog").visible)
        }

        function test_comingBackWhileConnectedShowsBlueButton() {
            Driver.setConnected(true)
            publish(ApiState.ApiLoaded)
            const home = createHome()
            verify(Qt.colorEqual(findChild(home, "innerDisc").color, "#289DF1"))
            compare(findChild(home, "connectionStatus").text, "Подключено")
        }
    }
}
