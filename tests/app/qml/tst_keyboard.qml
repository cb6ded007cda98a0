import QtQuick
import QtQuick.Controls
import QtTest
import Kevra
import KevraTest

// Every control can be reached with Tab, works with Space and Enter, shows that it has the
// keyboard focus, and tells a screen reader its Russian name and its role.
Item {
    id: root

    width: 400
    height: 650

    Component {
        id: appComponent

        StackView {
            anchors.fill: parent
            initialItem: NavigationBottomBar {}
        }
    }

    ScreenTestCase {
        id: testCase

        name: "Keyboard"

        readonly property var navigation: [
            ["Вкладка «Главная»", Accessible.PageTab],
            ["Вкладка «Премиум»", Accessible.PageTab],
            ["Вкладка «Настройки»", Accessible.PageTab]
        ]

        function createApp(tab) {
            const stack = createTemporaryObject(appComponent, root)
            verify(stack)
            const shell = stack.currentItem
            shell._openPage(tab)
            tryVerify(() => findChild(shell, "pageLoader" + tab).status === Loader.Ready, 3000,
                      "tab " + tab + " did not load")
            return stack
        }

        // Popups are no visual children: look for them under the item that declares them.
        function helpSheet(stack) {
            return findChild(findChild(stack, "locationBar"), "socialOnlyHelpSheet")
        }

        function focused() {
            return root.Window.activeFocusItem
        }

        // The control that has the focus, as a screen reader hears it.
        function spoken(item) {
            return [Driver.accessibleName(item), Driver.accessibleRole(item)]
        }

        // A control reached by Tab shows it: its own ring, or the Material style's highlight.
        function verifyFocusShown(item) {
            // A text field shows its focus whichever way it came (see the picker's field).
            if (item.visualFocus === undefined)
                return
            verify(item.visualFocus, Driver.accessibleName(item) + " has no visual focus")
            const ring = findChild(item, "focusRing")
            if (ring)
                verify(ring.visible, Driver.accessibleName(item) + " shows no focus ring")
        }

        // Presses Tab until the focus comes back to where the walk started, and hands back
        // what each stop said to a screen reader.
        function walk() {
            const stops = []
            let first = null
            for (let step = 0; step < 40; ++step) {
                keyClick(Qt.Key_Tab)
                const item = focused()
                verify(item, "Tab left nothing focused")
                if (item === first)
                    return stops
                if (first === null)
                    first = item
                verifyFocusShown(item)
                stops.push(spoken(item))
            }
            fail("the focus never came back round: " + JSON.stringify(stops))
        }

        // Presses Tab until the control with that accessible name has the focus.
        function tabTo(name) {
            for (let step = 0; step < 40; ++step) {
                keyClick(Qt.Key_Tab)
                if (Driver.accessibleName(focused()) === name)
                    return focused()
            }
            fail("Tab never reached " + name)
        }

        function test_focusChainOfEachTab_data() {
            return [
                { tag: "home", tab: 0, stops: [
                    ["Включить VPN", Accessible.Button],
                    ["Локация: Германия", Accessible.Button],
                    ["Что значит «Только для соц.сетей»", Accessible.Button],
                    ["Только для соц.сетей", Accessible.CheckBox]] },
                { tag: "premium", tab: 1, stops: [
                    ["1 месяц, 189 ₽", Accessible.RadioButton],
                    ["3 месяца, 399 ₽", Accessible.RadioButton],
                    ["6 месяцев, 769 ₽", Accessible.RadioButton],
                    ["12 месяцев, 1 289 ₽", Accessible.RadioButton],
                    ["Продолжить", Accessible.Button],
                    ["Условия использования (Terms of use)", Accessible.Button],
                    ["Политика конфиденциальности (Privacy policy)", Accessible.Button]] },
                { tag: "settings", tab: 2, stops: [
                    ["Аккаунт: скопировать ID устройства", Accessible.Button],
                    ["Telegram про блокировки VPN", Accessible.Button],
                    ["Поддержка в Telegram", Accessible.Button],
                    ["Условия использования (Terms of use)", Accessible.Button],
                    ["Политика конфиденциальности (Privacy policy)", Accessible.Button]] }
            ]
        }

        function test_focusChainOfEachTab(data) {
            createApp(data.tab)
            compare(JSON.stringify(walk()), JSON.stringify(data.stops.concat(testCase.navigation)))
        }

        function test_pickerFocusChain() {
            const stack = createApp(0)
            tabTo("Локация: Германия")
            keyClick(Qt.Key_Return)
            tryCompare(stack, "busy", false, 3000)
            compare(stack.currentItem.objectName, "locationPicker")
            compare(JSON.stringify(walk()), JSON.stringify([
                ["Назад", Accessible.Button],
                ["Поиск локации по стране", Accessible.EditableText],
                ["Германия, пинг 42 мс", Accessible.Button],
                ["Нидерланды, пинг 77 мс", Accessible.Button]
            ]))
            // Typing goes into the field once Tab reached it.
            tabTo("Поиск локации по стране")
            keyClick(Qt.Key_N)
            keyClick(Qt.Key_E)
            compare(findChild(stack.currentItem, "locationSearch").text, "ne")
            tabTo("Нидерланды, пинг 77 мс")
            keyClick(Qt.Key_Space)
            tryCompare(stack, "depth", 1, 3000)
            compare(ApiBloc.selectedLocation.name, "Нидерланды")
        }

        function test_tilesSayWhichIsChosen() {
            const stack = createApp(1)
            const tile = tabTo("12 месяцев, 1 289 ₽")
            verify(Driver.accessibleChecked(tile))
            const first = tabTo("1 месяц, 189 ₽")
            verify(!Driver.accessibleChecked(first))
            keyClick(Qt.Key_Space)
            verify(Driver.accessibleChecked(first))
            verify(!Driver.accessibleChecked(tile))
        }

        // Each control does with Space and with Enter what a click does.
        function test_spaceAndEnterPress_data() {
            const rows = []
            const controls = [
                { name: "power", tab: 0, control: "Включить VPN",
                  done: () => Driver.sentEvents.indexOf("togglePowerButton") >= 0 },
                { name: "location bar", tab: 0, control: "Локация: Германия",
                  done: (stack) => stack.currentItem.objectName === "locationPicker" },
                { name: "help", tab: 0, control: "Что значит «Только для соц.сетей»",
                  done: (stack) => testCase.helpSheet(stack).opened },
                { name: "switch", tab: 0, control: "Только для соц.сетей",
                  done: () => ApiBloc.isSocialOnly },
                { name: "premium tab", tab: 0, control: "Вкладка «Премиум»",
                  done: (stack) => stack.currentItem._currentIndex === 1 },
                { name: "tile", tab: 1, control: "3 месяца, 399 ₽",
                  done: (stack) => findChild(stack, "subscriptionPage").selectedTariff === 2 },
                { name: "continue", tab: 1, control: "Продолжить",
                  done: () => Driver.sentEvents.length === 1
                              && Driver.sentEvents[0].startsWith("fetchPaymentLink:premium,month12,") },
                { name: "terms", tab: 1, control: "Условия использования (Terms of use)",
                  done: () => Driver.openedLinks().indexOf(Driver.termsOfUseUrl) >= 0 },
                { name: "account", tab: 2, control: "Аккаунт: скопировать ID устройства",
                  done: () => Driver.clipboardText() === "device-42" },
                { name: "channel", tab: 2, control: "Telegram про блокировки VPN",
                  done: () => Driver.openedLinks().indexOf(Driver.telegramChannelUrl) >= 0 },
                { name: "support", tab: 2, control: "Поддержка в Telegram",
                  done: () => Driver.openedLinks().indexOf(Driver.telegramSupportUrl) >= 0 },
                { name: "privacy", tab: 2, control: "Политика конфиденциальности (Privacy policy)",
                  done: () => Driver.openedLinks().indexOf(Driver.privacyPolicyUrl) >= 0 }
            ]
            for (const control of controls) {
                for (const key of [["Space", Qt.Key_Space], ["Enter", Qt.Key_Return], ["keypad Enter", Qt.Key_Enter]]) {
                    rows.push({ tag: control.name + ", " + key[0], tab: control.tab, control: control.control,
                                key: key[1], done: control.done })
                }
            }
            return rows
        }

        function test_spaceAndEnterPress(data) {
            Driver.setDeviceId("device-42")
            Driver.setClipboardText("")
            const stack = createApp(data.tab)
            tabTo(data.control)
            verify(!data.done(stack))
            keyClick(data.key)
            tryVerify(() => data.done(stack), 3000, data.control + " did nothing")
            // Let a pushed page or an opened sheet settle before the next row.
            tryCompare(stack, "busy", false, 3000)
            const bar = findChild(stack, "locationBar")
            const sheet = bar ? testCase.helpSheet(stack) : null
            if (sheet && sheet.visible) {
                sheet.close()
                waitClosed(sheet)
            }
        }

        function test_focusShowsOnlyFromTheKeyboard() {
            const stack = createApp(0)
            const button = tabTo("Включить VPN")
            const ring = findChild(button, "focusRing")
            verify(ring.visible)
            // A click moves the focus without the mark: the screens look as a mouse user knows them.
            const tile = findChild(stack, "locationBar")
            mouseClick(findChild(stack, "socialOnlySwitch"))
            verify(!ring.visible)
            mouseClick(button)
            verify(!ring.visible)
            verify(!findChild(tile, "focusRing").visible)
        }

        function test_dialogsTakeTheKeyboard_data() {
            return [
                { tag: "server error, Enter", key: Qt.Key_Return },
                { tag: "server error, Space", key: Qt.Key_Space }
            ]
        }

        function test_dialogsTakeTheKeyboard(data) {
            const stack = createApp(0)
            publish(ApiState.ApiError)
            const dialog = findChild(findChild(stack, "homeScreen"), "serverErrorDialog")
            waitOpened(dialog)
            // Tab stays on the dialog's one button.
            for (let i = 0; i < 3; ++i) {
                keyClick(Qt.Key_Tab)
                compare(spoken(focused()), ["Повторить", Accessible.Button])
            }
            verifyFocusShown(focused())
            keyClick(data.key)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["reload"])
        }

        function test_premiumRequiredAndHelpSheetTakeTheKeyboard() {
            Driver.setUser("user-7", "free")
            const stack = createApp(0)
            tabTo("Включить VPN")
            keyClick(Qt.Key_Return)
            const dialog = findChild(findChild(stack, "homeScreen"), "premiumRequiredDialog")
            waitOpened(dialog)
            keyClick(Qt.Key_Tab)
            compare(spoken(focused()), ["OK", Accessible.Button])
            keyClick(Qt.Key_Return)
            waitClosed(dialog)
            compare(Driver.sentEvents, [])

            tabTo("Что значит «Только для соц.сетей»")
            keyClick(Qt.Key_Space)
            const sheet = testCase.helpSheet(stack)
            waitOpened(sheet)
            keyClick(Qt.Key_Tab)
            compare(spoken(focused()), ["Закрыть", Accessible.Button])
            keyClick(Qt.Key_Return)
            waitClosed(sheet)
        }
    }
}
