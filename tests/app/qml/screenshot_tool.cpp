// Renders each screen of the client with a scripted controller and saves it as a PNG:
// kevra_screenshots <output directory>. Meant for a real (virtual) X server: the offscreen
// platform drops parts of the Material look.
#include "bloc/api_state.h"
#include "bloc/connection_watch.h"
#include "samples.h"
#include "screen_driver.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QVariantMap>

#include <cstdio>
#include <functional>

// Links in the statically built QML module, so that the engine can resolve it at run time.
Q_IMPORT_QML_PLUGIN(KevraPlugin)

using testing_support::location;

namespace {

// The limit for each single wait, not for the whole run.
constexpr int kWaitMs = 10000;

// Ends the process at once with exit code 1, so callers can go on using a pointer or result after
// their check without another branch. The locals of main() are not destroyed on this path.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "kevra_screenshots: %s\n", qUtf8Printable(message));
    std::exit(1);
}

// Keeps the event loop running between checks, because queued states, QML transitions and window
// updates need it to make progress. The condition is tested before the deadline, so one that comes
// true during the last pass still counts as met.
void waitUntil(const std::function<bool()>& done, const QString& what) {
    QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
        if (deadline.hasExpired()) fail(QStringLiteral("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

/// Waits until the window has drawn `count` more frames, so that transitions and the
/// first frames of animations are on screen.
void waitFrames(QQuickWindow* window, int count) {
    int frames = 0;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    window->update();
    waitUntil(
        [&] {
            // A scene at rest draws nothing by itself, so a new frame is requested on every pass;
            // otherwise the count could stop short of `count` and the wait would time out.
            window->update();
            return frames >= count;
        },
        QStringLiteral("%1 frames").arg(count));
    // The handler refers to the local `frames`, so it must be gone before this function returns.
    QObject::disconnect(connection);
}

// Searches depth first and returns the first match. An item's visual children are searched as well
// as its QObject children, because the two trees can differ: an item may be shown under one parent
// and owned by another, and a popup is not an item at all.
QObject* find(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            if (QObject* found = find(child, name)) return found;
    }
    for (QObject* child : root->children())
        if (QObject* found = find(child, name)) return found;
    return nullptr;
}

// Never returns null: it searches again until the object exists, or ends the program after
// kWaitMs. Existing is all it checks, so an object that is still hidden or closed is returned too,
// and callers that need it on screen wait for `opened` or `visible` themselves.
QObject* require(QQuickWindow* window, const QString& name) {
    QObject* found = nullptr;
    waitUntil(
        [&] {
            found = find(window->contentItem(), name);
            return found != nullptr;
        },
        name);
    return found;
}

// Clicks the item's centre in window coordinates: an item 100 × 40 placed at (20, 300) is clicked
// at (70, 320). The position is taken once, so the item has to be at rest; after a page change,
// call waitStackIdle() first.
void click(QQuickWindow* window, const QString& name) {
    auto* item = qobject_cast<QQuickItem*>(require(window, name));
    if (!item) fail(name + QStringLiteral(" is not an item"));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// While the stack is busy its pages are still moving, and a click or picture would catch them
// halfway.
void waitStackIdle(QQuickWindow* window) {
    QObject* stack = require(window, QStringLiteral("rootStack"));
    waitUntil([stack] { return !stack->property("busy").toBool(); }, QStringLiteral("the page transition"));
}

// Lets 12 frames pass, so a change made just before the call has time to reach the screen. A
// picture that cannot be grabbed or written ends the program.
void save(QQuickWindow* window, const QDir& directory, const QString& name) {
    waitFrames(window, 12);
    QImage image = window->grabWindow();
    // An animation shown in a child window of its own is not part of the main window's
    // picture; it is laid over it where the screen shows it.
    if (!image.isNull()) {
        // The painter lives only in this block, so it has finished with the image before the image
        // is saved. A null image skips the block, as it cannot be painted on, and fails below.
        QPainter painter(&image);
        const auto children = window->findChildren<QQuickWindow*>();
        for (QQuickWindow* child : children) {
            // findChildren() also returns windows nested deeper. Only a direct child's geometry is
            // relative to this window, which lets it serve as the target rectangle unchanged.
            if (child->parent() == window && child->isVisible())
                painter.drawImage(QRectF(child->geometry()), child->grabWindow());
        }
    }
    const QString path = directory.filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path)) fail(QStringLiteral("could not write ") + path);
    std::printf("%s\n", qUtf8Printable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object is built, because Qt removes its own options, such as
    // -platform, from argc and argv.
    if (argc != 2) fail(QStringLiteral("usage: kevra_screenshots <output directory>"));
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.exists() && !QDir().mkpath(output.path()))
        fail(QStringLiteral("cannot create ") + output.path());

    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ScreenDriver driver;
    // The controller is in place before the engine loads the QML that looks it up. The values set
    // below replace the samples from reset(), which startController() has already run. The driver
    // is declared before the engine, so it is destroyed after it.
    driver.startController();
    driver.setUser(QStringLiteral("5d0c1b7e-41a2-4f8e-9c3d-7a6b2e9f1c04"), QStringLiteral("premium"));
    driver.setLocations(
        {location(QStringLiteral("Германия"), QStringLiteral("Germany"), QStringLiteral("de"), 38),
         location(QStringLiteral("Нидерланды"), QStringLiteral("Netherlands"), QStringLiteral("nl"), 64),
         location(QStringLiteral("Финляндия"), QStringLiteral("Finland"), QStringLiteral("fi"), 47),
         location(QStringLiteral("Турция"), QStringLiteral("Turkey"), QStringLiteral("tr"), 92),
         location(QStringLiteral("США"), QStringLiteral("United States"), QStringLiteral("us"), 131)});
    driver.setDeviceId(QStringLiteral("5d0c1b7e-41a2-4f8e-9c3d-7a6b2e9f1c04"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Kevra/app/Main.qml")));
    // load() returns nothing; an empty list of root objects is how a failed load shows.
    if (engine.rootObjects().isEmpty()) fail(QStringLiteral("the window did not load"));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) fail(QStringLiteral("the root object is not a window"));
    window->resize(400, 650);
    window->show();
    window->setProperty("contentReady", true);
    if (!QTest::qWaitForWindowExposed(window)) fail(QStringLiteral("the window was never shown"));

    // Taken before the first state is published, while the loading screen is still up.
    require(window, QStringLiteral("loadingScreen"));
    save(window, output, QStringLiteral("loading"));

    driver.publish(ApiStates::ApiError);
    QObject* dialog = require(window, QStringLiteral("serverErrorDialog"));
    // `opened` turns true only once the dialog's enter transition has finished, so the picture
    // does not show it half faded in.
    waitUntil([dialog] { return dialog->property("opened").toBool(); }, QStringLiteral("the error dialog"));
    save(window, output, QStringLiteral("error_dialog"));
    QMetaObject::invokeMethod(dialog, "close");
    // `visible` stays true through the exit transition; waiting for it to end keeps the dialog out
    // of the next picture.
    waitUntil([dialog] { return !dialog->property("visible").toBool(); },
              QStringLiteral("the dialog to close"));

    driver.publish(ApiStates::ApiLoaded);
    require(window, QStringLiteral("navigationBottomBar"));
    waitStackIdle(window);
    save(window, output, QStringLiteral("home_disconnected"));

    // The flag is set before the state is published, so it already holds when the state is
    // delivered.
    driver.setConnected(true);
    driver.publish(ApiStates::ApiLoaded);
    // Each line under "Подключено": the first check, then what checks found.
    driver.setConnectionLine(ConnectionLines::Checking, 0);
    save(window, output, QStringLiteral("home_checking"));
    driver.setConnectionLine(ConnectionLines::NoTraffic, 0);
    save(window, output, QStringLiteral("home_no_traffic"));
    driver.setConnectionLine(ConnectionLines::ProxyChanged, 0);
    save(window, output, QStringLiteral("home_proxy_changed"));
    driver.setConnectionLine(ConnectionLines::Works, 48);
    save(window, output, QStringLiteral("home_connected"));

    // A connect that failed on this machine: the dialog names the program on the port.
    driver.setConnectFailure({{QStringLiteral("cause"), QStringLiteral("port")},
                              {QStringLiteral("port"), 10823},
                              {QStringLiteral("program"), QStringLiteral("python3")},
                              {QStringLiteral("otherUsersClient"), false}});
    driver.publish(ApiStates::PowerButtonError);
    // Looked up again instead of reusing `dialog`, which need not be the same object by now.
    QObject* failureDialog = require(window, QStringLiteral("serverErrorDialog"));
    waitUntil([failureDialog] { return failureDialog->property("opened").toBool(); },
              QStringLiteral("the failed connect's dialog"));
    save(window, output, QStringLiteral("port_error_dialog"));
    QMetaObject::invokeMethod(failureDialog, "close");
    waitUntil([failureDialog] { return !failureDialog->property("visible").toBool(); },
              QStringLiteral("the dialog to close"));
    // Clears the cause before the normal state is published, so the later pictures start without a
    // failure.
    driver.setConnectFailure({});
    driver.publish(ApiStates::ApiLoaded);

    click(window, QStringLiteral("selectedName"));
    require(window, QStringLiteral("locationPicker"));
    waitStackIdle(window);
    save(window, output, QStringLiteral("picker"));
    click(window, QStringLiteral("pickerBack"));
    // The home page must have come to rest before the next click, whose position is worked out
    // from where the item is at that moment.
    waitStackIdle(window);

    click(window, QStringLiteral("socialOnlyHelp"));
    QObject* sheet = require(window, QStringLiteral("socialOnlyHelpSheet"));
    waitUntil([sheet] { return sheet->property("opened").toBool(); }, QStringLiteral("the help sheet"));
    save(window, output, QStringLiteral("help_sheet"));
    QMetaObject::invokeMethod(sheet, "close");
    waitUntil([sheet] { return !sheet->property("visible").toBool(); }, QStringLiteral("the sheet to close"));

    click(window, QStringLiteral("navItem1"));
    QObject* diamond = require(window, QStringLiteral("diamondAnimation"));
    // The item can exist before its animation is ready, so its status is polled as well before the
    // picture is taken.
    waitUntil([diamond] { return diamond->property("status").toInt() == 2; },
              QStringLiteral("the animation"));
    save(window, output, QStringLiteral("premium"));

    click(window, QStringLiteral("navItem2"));
    require(window, QStringLiteral("settingsPage"));
    save(window, output, QStringLiteral("settings"));
    click(window, QStringLiteral("accountCard"));
    QObject* bar = require(window, QStringLiteral("messageBar"));
    // The bar may be found while it is still hidden, so the wait is for it to show.
    waitUntil([bar] { return bar->property("visible").toBool(); }, QStringLiteral("the message bar"));
    save(window, output, QStringLiteral("settings_id_copied"));
    // Reached only when every picture was written; each failure on the way leaves through fail()
    // with code 1.
    return 0;
}
