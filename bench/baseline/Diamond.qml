import QtQuick
import Qt.labs.lottieqt

// The premium tab's diamond with the player and the settings the client's page uses
// (src/app/pages/premium/SubscriptionPage.qml): the same file, size, rate and quality,
// near the top of the window like there.
LottieAnimation {
    x: parent ? (parent.width - width) / 2 : 0
    y: 24
    width: 150
    height: 150
    source: "qrc:/KevraBenchBaseline/diamond.json"
    loops: LottieAnimation.Infinite
    autoPlay: true
    quality: LottieAnimation.MediumQuality

    // A file that does not load would leave nothing to measure: bench/run sees the exit.
    onStatusChanged: {
        if (status === LottieAnimation.Error) {
            console.error("baseline: the diamond animation did not load")
            Qt.exit(1)
        }
    }
}
