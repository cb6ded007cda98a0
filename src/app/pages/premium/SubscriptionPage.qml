import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.lottieqt
import Kevra

// The premium offer: four periods of the premium tariff and "Продолжить", which asks the
// controller for a payment page. What sits in place of the button follows the payment
// states; the choice of period lives only as long as the page.
Rectangle {
    id: page

    objectName: "subscriptionPage"
    color: Theme.surface

    // Number (1 to 4) of the selected tile; each new page starts on twelve months.
    property int selectedTariff: 4

    readonly property var _tariffs: [
        { title: "1 месяц", price: "189 ₽", period: "month1" },
        { title: "3 месяца", price: "399 ₽", period: "month3" },
        { title: "6 месяцев", price: "769 ₽", period: "month6" },
        { title: "12 месяцев", price: "1 289 ₽", period: "month12" }
    ]
    readonly property int _state: ApiBloc.state

    // Selects a tile and nothing else: a payment error is shown once, when it happens.
    function selectTariff(number) {
        page.selectedTariff = number
    }

    function periodCode() {
        const number = page.selectedTariff
        return number >= 1 && number <= page._tariffs.length ? page._tariffs[number - 1].period : "month1"
    }

    function _continue() {
        ApiBloc.fetchPaymentLink("premium", page.periodCode(), ApiBloc.contactEmail)
    }

    // A payment failure offers the dialog once, after the frame: when it is published, or
    // when the page is created while the failure is still unanswered (it happened while
    // another tab was in view). Closing the dialog either way answers it.
    function _offerRetryOnFailure() {
        if (ApiBloc.state === ApiState.ApiErrorPayment)
            serverErrorDialog.showAfterFrame()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 24
        anchors.bottomMargin: 8
        spacing: 0

        // The diamond animates for as long as the tab is open. Drawn in a small window of
        // its own (on X11), its frames redraw only that window, not the whole page around it;
        // under a popup, or while the page moves, it is drawn with the page.
        SeparateSurface {
            objectName: "diamondSurface"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 150
            Layout.preferredHeight: 150
            color: page.color
            allowed: !(Overlay.overlay && Overlay.overlay.visible)

            LottieAnimation {
                objectName: "diamondAnimation"
                width: 150
                height: 150
                source: "qrc:/Kevra/app/assets/lottie/diamond.json"
                loops: LottieAnimation.Infinite
                autoPlay: true
                // Played at the file's own rate, 10 frames a second (a 4-second loop), which
                // keeps the tab cheap on software-rendered desktops. Medium is the player's
                // normal, antialiased quality.
                quality: LottieAnimation.MediumQuality
            }
        }

        Item { Layout.fillHeight: true }

        Repeater {
            model: page._tariffs.length

            delegate: SubscriptionOption {
                required property int index

                objectName: "tariff" + (index + 1)
                Layout.fillWidth: true
                Layout.bottomMargin: 10
                title: page._tariffs[index].title
                price: page._tariffs[index].price
                isSelected: page.selectedTariff === index + 1
                onTap: page.selectTariff(index + 1)
            }
        }

        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.bottomMargin: 12
            text: "Можно оплатить без привязки карты"
            color: Theme.textOnDark
            font.pixelSize: 13
        }

        // The button, a spinner or nothing, by the payment state; the slot keeps its height
        // so that the page does not jump.
        Item {
            Layout.fillWidth: true
            implicitHeight: 52

            Button {
                id: continueButton

                objectName: "continueButton"
                anchors.fill: parent
                Accessible.role: Accessible.Button
                Accessible.name: "Продолжить"
                Accessible.description: "Открывает страницу оплаты в браузере"
                Keys.onReturnPressed: continueButton.clicked()
                Keys.onEnterPressed: continueButton.clicked()
                // A screen reader's press is a click too; the control does not pass it on by itself.
                Accessible.onPressAction: continueButton.clicked()
                visible: page._state === ApiState.ApiLoaded || page._state === ApiState.ApiErrorPayment
                text: "Продолжить"
                font.capitalization: Font.MixedCase
                font.pixelSize: 16
                Material.background: Theme.accent
                Material.foreground: Theme.textOnAccent
                onClicked: page._continue()

                ShadowlessBackground { item: continueButton.background }
            }

            BusyIndicator {
                objectName: "paymentSpinner"
                anchors.centerIn: parent
                visible: page._state === ApiState.ApiLoadingPayment
                running: visible
            }
        }

        LegalLinks {
            Layout.alignment: Qt.AlignHCenter
        }
    }

    ServerErrorDialog {
        id: serverErrorDialog

        // Still unanswered when the frame is done, or answered in the meantime.
        wanted: page._state === ApiState.ApiErrorPayment
        // A dismissed dialog brings the page back to its normal look like the retry does,
        // so that the failure is not offered again by a later redraw.
        retry: () => ApiBloc.reload()
        retryWhenDismissed: true
    }

    Connections {
        target: ApiBloc

        function onStateChanged() {
            page._offerRetryOnFailure()
        }
    }

    Component.onCompleted: page._offerRetryOnFailure()
}
