import QtQuick
import QtTest
import Kevra
import KevraTest

// A test case for one screen: every test starts from a signed-in premium user with two
// locations and nothing sent, and fails on any warning printed while it ran.
TestCase {
    id: testCase

    when: windowShown

    // Publishes a state the controller's way and waits until the screens have received it.
    function publish(state) {
        const before = Driver.deliveredCount
        Driver.publish(state)
        tryVerify(() => Driver.deliveredCount > before, 2000, "state " + state + " was not delivered")
    }

    function expectNoWarnings(when) {
        const warnings = Driver.takeWarnings()
        verify(warnings.length === 0, "warnings " + when + ":\n" + warnings.join("\n"))
    }

    // Popups animate in and out; these wait for the end of the animation.
    function waitOpened(popup) {
        tryCompare(popup, "opened", true, 3000)
    }

    function waitClosed(popup) {
        tryCompare(popup, "visible", false, 3000)
    }

    function initTestCase() {
        Driver.watchWarnings()
    }

    function init() {
        expectNoWarnings("left over from the previous test")
        Driver.reset()
        publish(ApiState.ApiLoaded)
    }

    function cleanup() {
        expectNoWarnings("during the test")
    }

    function cleanupTestCase() {
        expectNoWarnings("while the last test ended")
    }
}
