import QtQuick
import QtQuick.Controls

// The one dialog for a backend that could not be reached. The loading screen, the home
// tab and the premium tab each give it their own retry; its button runs it.
AlertDialog {
    id: dialog

    // What the button runs once the dialog has closed.
    property var retry: null
    // Whether a dialog closed by a click outside or by Escape runs the retry too, so that a
    // screen waiting for it is not left with nothing to press.
    property bool retryWhenDismissed: false
    // Checked when the dialog is about to open: a screen that has moved on in the meantime
    // no longer wants it.
    property bool wanted: true
    // What went wrong when it was not the backend: the dialog then says that instead.
    property string reason: ""

    objectName: "serverErrorDialog"
    title: "Ошибка"
    message: dialog.reason !== "" ? dialog.reason
                                  : "В данный момент сервер недоступен, попробуйте повторить или перезайти позже"
    actionText: "Повторить"
    action: dialog.retry

    onDismissed: {
        if (dialog.retryWhenDismissed && dialog.retry)
            dialog.retry()
    }

    // Opens the dialog once the current frame is done: never while a screen is being laid
    // out for the state that asks for it. Asked several times before then, it opens once.
    function showAfterFrame() {
        Qt.callLater(dialog._showIfWanted)
    }

    function _showIfWanted() {
        if (dialog.wanted)
            dialog.open()
    }
}
