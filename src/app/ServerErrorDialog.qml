import QtQuick
import QtQuick.Controls

// The one dialog for a backend that could not be reached. The loading screen, the home
// tab and the premium tab each give it their own retry.
AlertDialog {
    objectName: "serverErrorDialog"
    title: "Ошибка"
    message: "В данный момент сервер недоступен, попробуйте повторить или перезайти позже"
    actionText: "Повторить"
}
