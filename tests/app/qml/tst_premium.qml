import QtQuick
import QtQuick.Controls
import QtTest
import Qt.labs.lottieqt
import Kevra
import KevraTest

Item {
    id: root

    width: 400
    height: 650

    SignalSpy {
        id: finishedSpy

        signalName: "finished"
    }

    SignalSpy {
        id: dialogOpened

        signalName: "opened"
    }

    Component {
        id: premiumComponent

        PremiumScreen {
            anchors.fill: parent
        }
    }

    ScreenTestCase {
        name: "PremiumScreen"

        function createPage() {
            const screen = createTemporaryObject(premiumComponent, root)
            verify(screen)
            return findChild(screen, "subscriptionPage")
        }

        function payment(period) {
            return "fetchPaymentLink:premium," + period + "," + Driver.contactEmail + ",token-1"
        }

        function test_tiles() {
            const page = createPage()
            const expected = [["1 месяц", "189 ₽"], ["3 месяца", "399 ₽"], ["6 месяцев", "769 ₽"],
                              ["12 месяцев", "1 289 ₽"]]
            for (let i = 0; i < 4; ++i) {
                const tile = findChild(page, "tariff" + (i + 1))
                compare(tile.title, expected[i][0])
                compare(tile.price, expected[i][1])
                compare(tile.isSelected, i === 3)
            }
            const selected = findChild(findChild(page, "tariff4"), "optionBackground")
            const other = findChild(findChild(page, "tariff1"), "optionBackground")
            verify(Qt.colorEqual(selected.color, "#303030"))
            compare(selected.border.width, 2)
            verify(Qt.colorEqual(other.color, "#212121"))
            compare(other.border.width, 0)
            compare(findChild(findChild(page, "tariff4"), "radioMark").text, "\ue837")
            compare(findChild(findChild(page, "tariff1"), "radioMark").text, "\ue836")
        }

        function test_defaultIsTwelveMonths() {
            const page = createPage()
            compare(page.periodCode(), "month12")
            const button = findChild(page, "continueButton")
            compare(button.text, "Продолжить")
            compare(button.font.capitalization, Font.MixedCase)
            mouseClick(button)
            compare(Driver.sentEvents, [payment("month12")])
        }

        function test_selectingThreeMonthsSendsMonth3() {
            const page = createPage()
            mouseClick(findChild(page, "tariff2"))
            verify(findChild(page, "tariff2").isSelected)
            verify(!findChild(page, "tariff4").isSelected)
            // A click on the selected tile keeps it selected.
            mouseClick(findChild(page, "tariff2"))
            verify(findChild(page, "tariff2").isSelected)
            mouseClick(findChild(page, "continueButton"))
            compare(Driver.sentEvents, [payment("month3")])
        }

        function test_placeOfTheButtonByState_data() {
            return [
                { tag: "ApiLoaded", state: ApiState.ApiLoaded, button: true, spinner: false },
                { tag: "ApiLoadingPayment", state: ApiState.ApiLoadingPayment, button: false, spinner: true },
                { tag: "ApiLoadedPayment", state: ApiState.ApiLoadedPayment, button: false, spinner: false },
                { tag: "PowerButtonLoading", state: ApiState.PowerButtonLoading, button: false, spinner: false },
                { tag: "PowerButtonError", state: ApiState.PowerButtonError, button: false, spinner: false }
            ]
        }

        function test_placeOfTheButtonByState(data) {
            const page = createPage()
            publish(data.state)
            compare(findChild(page, "continueButton").visible, data.button)
            compare(findChild(page, "paymentSpinner").visible, data.spinner)
            compare(findChild(page, "paymentSpinner").running, data.spinner)
        }

        function test_paymentErrorKeepsTheButtonAndRetryReloads() {
            const page = createPage()
            mouseClick(findChild(page, "continueButton"))
            publish(ApiState.ApiLoadingPayment)
            publish(ApiState.ApiErrorPayment)
            verify(findChild(page, "continueButton").visible)
            const dialog = findChild(page, "serverErrorDialog")
            waitOpened(dialog)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            compare(Driver.sentEvents, [payment("month12"), "reload"])
            tryCompare(ApiBloc, "state", ApiState.ApiLoaded, 2000)
            verify(findChild(page, "continueButton").visible)
            verify(!dialog.visible)
        }

        // One dialog per failure: dismissing it answers the failure like the retry does, and
        // a tile click afterwards only selects the tile.
        function test_dismissedErrorIsNotOfferedAgain_data() {
            return [
                { tag: "click outside", escape: false },
                { tag: "Escape", escape: true }
            ]
        }

        function test_dismissedErrorIsNotOfferedAgain(data) {
            const page = createPage()
            const dialog = findChild(page, "serverErrorDialog")
            dialogOpened.clear()
            dialogOpened.target = dialog
            publish(ApiState.ApiErrorPayment)
            waitOpened(dialog)
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 10, 10)
            waitClosed(dialog)
            compare(Driver.sentEvents, ["reload"])
            tryCompare(ApiBloc, "state", ApiState.ApiLoaded, 2000)
            for (const name of ["tariff1", "tariff2", "tariff1"]) {
                mouseClick(findChild(page, name))
                wait(0)
            }
            compare(page.selectedTariff, 1)
            verify(!dialog.visible)
            compare(dialogOpened.count, 1)
            compare(Driver.sentEvents, ["reload"])
        }

        function test_tileClicksWhileTheErrorStandsOnlySelect() {
            const page = createPage()
            const dialog = findChild(page, "serverErrorDialog")
            dialogOpened.clear()
            dialogOpened.target = dialog
            publish(ApiState.ApiErrorPayment)
            waitOpened(dialog)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            // The retry answers the failure: later states and tile clicks bring no dialog.
            tryCompare(ApiBloc, "state", ApiState.ApiLoaded, 2000)
            page.selectTariff(2)
            wait(0)
            compare(page.selectedTariff, 2)
            verify(!dialog.visible)
            compare(dialogOpened.count, 1)
            // A second failure is a new one.
            publish(ApiState.ApiErrorPayment)
            waitOpened(dialog)
            compare(dialogOpened.count, 2)
        }

        function test_aFailureWhileAwayIsShownOnReturn() {
            publish(ApiState.ApiErrorPayment)
            const page = createPage()
            const dialog = findChild(page, "serverErrorDialog")
            waitOpened(dialog)
            mouseClick(dialog.actionButton)
            waitClosed(dialog)
            tryCompare(ApiBloc, "state", ApiState.ApiLoaded, 2000)
            // Coming back after it was answered shows nothing.
            const again = createPage()
            wait(0)
            verify(!findChild(again, "serverErrorDialog").visible)
        }

        function test_diamondLoops() {
            const page = createPage()
            const diamond = findChild(page, "diamondAnimation")
            compare(diamond.width, 150)
            compare(diamond.height, 150)
            compare(diamond.loops, LottieAnimation.Infinite)
            tryCompare(diamond, "status", LottieAnimation.Ready, 3000)
            // Played as authored: the file's own 10 frames a second, a 4-second loop, in
            // normal quality. A rate forced onto a file made for another one plays it at
            // the wrong speed.
            compare(diamond.frameRate, 10)
            compare((diamond.endFrame - diamond.startFrame) / diamond.frameRate, 4)
            verify(diamond.quality !== LottieAnimation.LowQuality, "the diamond is drawn in low quality")
        }

        // The frames really differ (Qt Lottie loads keyframes of a form it cannot animate
        // and reports Ready all the same), and the player moves through them at about the
        // authored rate.
        function test_diamondMovesAtItsSpeed() {
            const page = createPage()
            const diamond = findChild(page, "diamondAnimation")
            tryCompare(diamond, "status", LottieAnimation.Ready, 3000)
            diamond.gotoAndStop(0)
            // Drawn once the gem covers the middle of the square. The page, which fills the
            // window, is grabbed: a grab of an item is cut out at its place in its parent.
            const middle = diamond.mapToItem(page, 75, 75)
            let first = null
            tryVerify(() => {
                first = grabImage(page)
                return !Qt.colorEqual(first.pixel(middle.x, middle.y), page.color)
            }, 3000, "the diamond was never drawn")
            diamond.gotoAndStop(10)
            tryVerify(() => !grabImage(page).equals(first), 3000, "frames 0 and 10 look the same")

            // The last ten frames, once: a second at ten frames a second.
            finishedSpy.clear()
            finishedSpy.target = diamond
            diamond.loops = 1
            const started = Date.now()
            diamond.gotoAndPlay(30)
            finishedSpy.wait(5000)
            const seconds = (Date.now() - started) / 1000
            // Loose bounds: a busy machine may be late, but a frozen player, one at a third
            // of the speed or one three times too fast falls outside them.
            verify(seconds >= 0.6 && seconds <= 2.5, "ten frames took " + seconds.toFixed(2) + " s")
        }

        function test_legalLinks_data() {
            return [
                { tag: "terms", name: "termsOfUseLink", text: "Terms of use", url: Driver.termsOfUseUrl },
                { tag: "privacy", name: "privacyPolicyLink", text: "Privacy policy", url: Driver.privacyPolicyUrl }
            ]
        }

        function test_legalLinks(data) {
            const page = createPage()
            const link = findChild(page, data.name)
            compare(link.text, data.text)
            mouseClick(link)
            tryVerify(() => Driver.openedLinks().length === 1, 2000, "no link was opened")
            compare(Driver.openedLinks(), [data.url])
        }
    }
}
