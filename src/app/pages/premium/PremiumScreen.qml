import QtQuick
import Kevra

// The premium tab: nothing but the subscription page.
Item {
    objectName: "premiumScreen"

    SubscriptionPage {
        anchors.fill: parent
    }
}
