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
        id: settingsComponent

        SettingsScreen {
            anchors.fill: parent
        }
    }

    ScreenTestCase {
        name: "SettingsScreen"

        function createPage() {
            const screen = createTemporaryObject(settingsComponent, root)
            verify(screen)
            return findChild(screen, "settingsPage")
        }

        function test_showsTheAccount() {
            const page = createPage()
            compare(findChild(page, "settingsTitle").text, "Настройки")
            compare(findChild(page, "userId").text, "3f2a9c4e-user")
            verify(!findChild(page, "messageBar").visible)
        }

        function test_copyPutsTheDeviceIdOnTheClipboard() {
            Driver.setDeviceId("6b1f0c2e-9a3d-4e57-b1c8-2f4d5e6a7b8c")
            Driver.setClipboardText("before")
            const page = createPage()
            const bar = findChild(page, "messageBar")
            compare(bar.duration, 4000)
            mouseClick(findChild(page, "accountCard"))
            tryVerify(() => bar.visible, 2000, "no message")
            compare(Driver.clipboardText(), "6b1f0c2e-9a3d-4e57-b1c8-2f4d5e6a7b8c")
            compare(findChild(bar, "messageText").text, "ID скопирован: 6b1f0c2e-9a3d-4e57-b1c8-2f4d5e6a7b8c")
            // At the bottom of the page.
            compare(bar.y + bar.height + 8, page.height)
        }

        function test_secondMessageWaitsForTheFirst() {
            const page = createPage()
            const bar = findChild(page, "messageBar")
            bar.duration = 300
            Driver.setDeviceId("first")
            mouseClick(findChild(page, "accountCard"))
            tryCompare(bar, "currentText", "ID скопирован: first", 2000)
            Driver.setDeviceId("second")
            mouseClick(findChild(page, "accountCard"))
            tryCompare(bar, "pendingCount", 1, 2000)
            compare(bar.currentText, "ID скопирован: first")
            compare(Driver.clipboardText(), "second")
            tryCompare(bar, "currentText", "ID скопирован: second", 2000)
            compare(bar.pendingCount, 0)
            tryCompare(bar, "visible", false, 2000)
        }

        function test_failedReadCopiesNothing() {
            Driver.failDeviceId("the registry could not be read")
            Driver.setClipboardText("before")
            const page = createPage()
            const bar = findChild(page, "messageBar")
            mouseClick(findChild(page, "accountCard"))
            // The read has ended: a failing read fails before its first suspension.
            compare(Driver.clipboardText(), "before")
            verify(!bar.visible)
        }

        function test_links_data() {
            return [
                { tag: "channel", name: "telegramChannelRow", text: "Telegram про блокировки VPN",
                  url: Driver.telegramChannelUrl },
                { tag: "support", name: "telegramSupportRow", text: "Поддержка в Telegram",
                  url: Driver.telegramSupportUrl },
                { tag: "terms", name: "termsOfUseLink", text: "Terms of use", url: Driver.termsOfUseUrl },
                { tag: "privacy", name: "privacyPolicyLink", text: "Privacy policy", url: Driver.privacyPolicyUrl }
            ]
        }

        function test_links(data) {
            const page = createPage()
            const link = findChild(page, data.name)
            compare(link.text, data.text)
            mouseClick(link)
            tryVerify(() => Driver.openedLinks().length === 1, 2000, "no link was opened")
            compare(Driver.openedLinks(), [data.url])
        }

        function test_looksTheSameInEveryState_data() {
            return [
                { tag: "ApiLoadingPayment", state: ApiState.ApiLoadingPayment },
                { tag: "PowerButtonLoading", state: ApiState.PowerButtonLoading }
            ]
        }

        function test_looksTheSameInEveryState(data) {
            const page = createPage()
            const before = grabImage(page)
            publish(data.state)
            verify(before.equals(grabImage(page)), "the page changed with the state")
        }
    }
}
