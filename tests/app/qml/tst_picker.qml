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
        name: "LocationPicker"

        function location(name, country, flag, ping) {
            return { name: name, country: country, flag: flag, ping: ping }
        }

        // The home tab in a stack; the card opens the picker over it.
        function openPicker(locations) {
            if (locations) {
                Driver.setLocations(locations)
                publish(ApiState.ApiLoaded)
            }
            const stack = createTemporaryObject(homeComponent, root)
            verify(stack)
            mouseClick(findChild(stack.currentItem, "selectedName"))
            compare(stack.depth, 2)
            tryCompare(stack, "busy", false, 3000)
            const picker = stack.currentItem
            compare(picker.objectName, "locationPicker")
            return picker
        }

        function entry(picker, index) {
            const list = findChild(picker, "locationList")
            list.forceLayout()
            return list.itemAtIndex(index)
        }

        function shownNames(picker) {
            const list = findChild(picker, "locationList")
            list.forceLayout()
            const names = []
            for (let i = 0; i < list.count; ++i)
                names.push(list.itemAtIndex(i).name)
            return names
        }

        function test_cardShowsTheSelectedLocation() {
            const stack = createTemporaryObject(homeComponent, root)
            const home = stack.currentItem
            compare(findChild(home, "selectedName").text, "Германия")
            compare(findChild(home, "selectedPing").text, "42 мс")
            const flag = findChild(home, "selectedFlag")
            verify(flag.visible)
            compare(flag.width, 32)
            compare(flag.height, 20)
        }

        function test_pingColours_data() {
            return [
                { tag: "50", ping: 50, colour: "#4CAF50" },
                { tag: "51", ping: 51, colour: "#FF9800" },
                { tag: "100", ping: 100, colour: "#FF9800" },
                { tag: "101", ping: 101, colour: "#F44336" }
            ]
        }

        function test_pingColours(data) {
            const picker = openPicker([location("Польша", "Poland", "pl", data.ping)])
            const item = entry(picker, 0)
            verify(Qt.colorEqual(item.pingColor, data.colour), "colour " + item.pingColor)
            verify(Qt.colorEqual(findChild(item, "pingBar").color, data.colour))
            compare(item.pingText, data.ping + " мс")
            compare(item.speedText, "Высокая")
        }

        function test_unknownFlagTakesNoSpace() {
            const picker = openPicker([location("Неизвестно", "Nowhere", "zz", 30),
                                       location("Франция", "France", "FR", 30)])
            const unknown = entry(picker, 0)
            const known = entry(picker, 1)
            verify(!findChild(unknown, "locationFlag").visible)
            verify(findChild(known, "locationFlag").visible)
            compare(findChild(known, "locationFlag").status, Image.Ready)
            // The name of the entry without a flag starts at the left edge of its row.
            compare(findChild(unknown, "locationName").x, 0)
            verify(findChild(known, "locationName").x >= 32)
        }

        function test_sameNameIsOutlinedTwice() {
            const picker = openPicker([location("Москва", "Russia", "ru", 20),
                                       location("Москва", "Russia", "ru", 60),
                                       location("Берлин", "Germany", "de", 20)])
            verify(entry(picker, 0).outlined)
            verify(entry(picker, 1).outlined)
            verify(!entry(picker, 2).outlined)
        }

        function test_backArrowChangesNothing() {
            const picker = openPicker()
            const stack = picker.StackView.view
            mouseClick(findChild(picker, "pickerBack"))
            tryCompare(stack, "depth", 1, 3000)
            compare(ApiBloc.selectedLocation.name, "Германия")
            compare(findChild(stack.currentItem, "selectedName").text, "Германия")
        }

        function test_choosingAnEntrySelectsItAndCloses() {
            const picker = openPicker()
            const stack = picker.StackView.view
            compare(shownNames(picker), ["Германия", "Нидерланды"])
            mouseClick(entry(picker, 1))
            tryCompare(stack, "depth", 1, 3000)
            compare(ApiBloc.selectedLocation.name, "Нидерланды")
            compare(findChild(stack.currentItem, "selectedName").text, "Нидерланды")
            compare(findChild(stack.currentItem, "selectedPing").text, "77 мс")
            compare(Driver.sentEvents, [])
        }

        function test_searchFiltersByNameOrCountry() {
            const picker = openPicker([location("Германия", "Germany", "de", 40),
                                       location("Нидерланды", "Netherlands", "nl", 60),
                                       location("Нидерланды 2", "Netherlands", "nl", 90),
                                       location("Франция", "France", "fr", 70)])
            const field = findChild(picker, "locationSearch")
            compare(field.placeholderText, "Введите страну")
            field.forceActiveFocus()
            for (const key of "NeTh")
                keyClick(key)
            compare(field.text.toLowerCase(), "neth")
            compare(shownNames(picker), ["Нидерланды", "Нидерланды 2"])
            field.text = "фРАН"
            compare(shownNames(picker), ["Франция"])
            field.text = "xyz"
            compare(shownNames(picker), [])
            field.text = ""
            compare(shownNames(picker).length, 4)

            // A filtered entry selects its own location of the full list.
            field.text = "2"
            const stack = picker.StackView.view
            mouseClick(entry(picker, 0))
            tryCompare(stack, "depth", 1, 3000)
            compare(ApiBloc.selectedLocation.name, "Нидерланды 2")
            compare(ApiBloc.selectedLocation.ping, 90)
        }

        function test_socialOnlySwitchAndHelpSheet() {
            const stack = createTemporaryObject(homeComponent, root)
            const home = stack.currentItem
            const socialOnly = findChild(home, "socialOnlySwitch")
            verify(!socialOnly.checked)
            mouseClick(socialOnly)
            verify(ApiBloc.isSocialOnly)
            verify(socialOnly.checked)
            compare(stack.depth, 1)

            const sheet = findChild(home, "socialOnlyHelpSheet")
            mouseClick(findChild(home, "socialOnlyHelp"))
            waitOpened(sheet)
            compare(stack.depth, 1)
            compare(sheet.height, 200)
            mouseClick(findChild(sheet.contentItem, "helpSheetClose"))
            waitClosed(sheet)

            // The switch follows the controller when the tab is built again.
            const again = createTemporaryObject(homeComponent, root)
            verify(findChild(again.currentItem, "socialOnlySwitch").checked)
            ApiBloc.isSocialOnly = false
            verify(!socialOnly.checked)
        }
    }
}
