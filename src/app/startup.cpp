#include "app/startup.h"

#include "app/backend_base_url.h"
#include "app/graphics_driver.h"
#include "app/graphics_report.h"
#include "app/single_instance.h"
#include "app/theme/theme.h"
#include "bloc/api_bloc.h"
#include "build_settings.h"
#include "common/app_error.h"
#include "common/app_log.h"
#include "common/log_file.h"
#include "common/support_directory.h"
#include "platform/native_library.h"
#include "platform/qt/exit_signals.h"
#include "platform/qt/system_events.h"
#include "platform/running_client.h"
#include "service/api/api_client.h"
#include "service/feature_flags/feature_flag_client.h"
#include "service/xray/proxy_manager.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <future>
#include <initializer_list>
#include <memory>
#include <utility>

QPoint framePosition(const QRect& area, const QSize& frame) {
    // Centred where it fits; otherwise the frame's top-left corner sits at the area's, so the
    // title bar (the only handle to drag the window by) and the close button stay on screen.
    return {area.x() + std::max(0, (area.width() - frame.width()) / 2),
            area.y() + std::max(0, (area.height() - frame.height()) / 2)};
}

void shapeMainWindow(QQuickWindow* window) {
    const QSize size(settings::windowWidth, settings::windowHeight);
    window->resize(size);
    // Not resizable: the layouts are made for exactly this size.
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    window->setFlag(Qt::WindowMaximizeButtonHint, false);
    if (const QScreen* screen = window->screen()) {
        // The frame is placed, not the inside: at 125 or 150 % a 650-point window barely fits
        // a laptop's work area, and centring the inside would push the title bar above the
        // screen. Windows knows the frame's margins once the platform window exists, before it
        // is shown; where they are not known yet (X11 before the window manager has seen the
        // window) they read as zero and the inside is placed as the frame.
        window->create();
        const QMargins margins = window->frameMargins();
        const QSize frame = size.grownBy(margins);
        window->setFramePosition(framePosition(screen->availableGeometry(), frame));
    }
    window->show();
    window->requestActivate();
}

namespace {

/// What the system tells while connected reaches the connection's watch; the system is listened
/// to from the first connection on.
void followSystemEvents(SystemEvents& events, ConnectionLifecycle& connection) {
    ConnectionWatch* watch = &connection.watch();
    QObject::connect(&events, &SystemEvents::networkChanged, watch, &ConnectionWatch::networkChanged);
    QObject::connect(&events, &SystemEvents::resumed, watch, &ConnectionWatch::resumed);
    QObject::connect(&events, &SystemEvents::proxySettingChanged, watch,
                     &ConnectionWatch::proxySettingChanged);
    QObject::connect(&connection, &ConnectionLifecycle::phaseChanged, &events,
                     [events = &events](ConnectionLifecycle::Phase phase) {
                         if (phase == ConnectionLifecycle::Phase::Connected) events->watch();
                     });
}

/// The remote setting that holds the backend's base URL.
constexpr auto kBaseUrlSetting = "baseurlwindows";

/// Reads the backend's base URL (the read itself never fails: the client falls back to
/// the built-in default and logs why), then lets the window load its content under a
/// provider that builds the backend client and the controller on their first look-up.
QCoro::Task<> showContent(QPointer<QQuickWindow> window, FeatureFlagClient* featureFlags,
                          std::shared_ptr<ProxyManager> proxyManager, QString builtInDefault,
                          QUrl connectionCheckUrl, QPointer<SystemEvents> systemEvents) {
    const QString baseUrl = chooseBackendBaseUrl(
        co_await featureFlags->getValue(QString::fromLatin1(kBaseUrlSetting), builtInDefault),
        builtInDefault);
    if (!window) co_return;
    ApiBloc::setFactory([baseUrl, proxyManager, connectionCheckUrl, systemEvents] {
        auto* bloc = new ApiBloc(new ApiClient(baseUrl), proxyManager);
        bloc->setConnectionCheckAddress(connectionCheckUrl);
        if (systemEvents) followSystemEvents(*systemEvents, bloc->connection());
        return bloc;
    });
    // Nobody awaits this task, so whatever the first screens raise while they are built
    // would vanish without a trace.
    try {
        window->setProperty("contentReady", true);
    } catch (...) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Error building the application: ") + currentErrorMessage();
    }
}

/// The screens that follow the window: the loading screen's page stack, and the shell with its
/// home tab. The engine's loader thread reads and compiles them, with the types they use, while
/// this thread shows the window and draws its first frame, and while the loading screen waits for
/// the sign-in; each screen then takes its compiled form from the engine's cache instead of
/// compiling it on this thread when it is first shown. The components stay with the engine. One
/// that cannot be compiled says so here; its screen reports it again.
void compileInBackground(QQmlEngine& engine, std::initializer_list<QString> urls) {
    for (const QString& url : urls) {
        auto* component = new QQmlComponent(&engine, QUrl(url), QQmlComponent::Asynchronous, &engine);
        QObject::connect(component, &QQmlComponent::statusChanged, component,
                         [component](QQmlComponent::Status status) {
                             if (status == QQmlComponent::Error) {
                                 qCWarning(lcStartup).noquote()
                                     << QStringLiteral("Error compiling %1: %2")
                                            .arg(component->url().toString(), component->errorString());
                             }
                         });
    }
}

/// How long leaving the client may wait for the system proxy to be switched off.
constexpr int kDisconnectOnExitLimitMs = 10000;
/// The same at the end of the session: Windows waits only a few seconds for the client's answer
/// before it ends it, and the proxy switch must be back before that.
constexpr int kSessionEndLimitMs = 3000;
/// Once the time is up: how long the switch-offs may take to end their commands and apply the
/// restored proxy switch again.
constexpr int kEndingCommandsLimitMs = 1000;

/// Leaving the client takes the tunnel down: a system proxy left pointing at the
/// in-process core's dead port would cut the machine off the internet. Proxy commands
/// already queued (a switch-off at start among them) are waited for as well.
QCoro::Task<> leave(std::shared_ptr<ProxyManager> proxyManager) {
    // First of all: a switch-on still running or queued would hold the switch-off up past the
    // limit and could complete after the client has gone. Its command is killed, and the
    // switch-off the disconnect asks for runs right after it.
    proxyManager->cancelPendingSwitchOn();
    if (ApiBloc* bloc = ApiBloc::instance()) {
        try {
            co_await bloc->disconnectOnExit();
        } catch (...) {
            qCWarning(lcStartup).noquote() << QStringLiteral("Error shutting down: ") + currentErrorMessage();
        }
    }
    co_await proxyManager->whenIdle();
}

/// The end of the user's session takes the tunnel down the same way, but the client stays
/// usable: the user may still cancel the log-off, and then the window must say what is true
/// and the next press must connect.
QCoro::Task<> endSession(std::shared_ptr<ProxyManager> proxyManager) {
    if (ApiBloc* bloc = ApiBloc::instance()) {
        try {
            co_await bloc->disconnectForSessionEnd();
        } catch (...) {
            qCWarning(lcStartup).noquote()
                << QStringLiteral("Error ending the session: ") + currentErrorMessage();
        }
    }
    co_await proxyManager->whenIdle();
}

/// Runs a task on a local event loop (the application's own loop has ended or is busy
/// ending the session) until it ends or `limitMs` has passed; true when it ended.
bool runToEnd(QCoro::Task<> task, int limitMs) {
    QEventLoop loop;
    bool finished = false;
    QCoro::connect(std::move(task), &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    if (finished) return true;
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return finished;
}

/// The time is up. Every switch-off put the user's settings back through the registry before its
/// command ran; a command still running is ended now (its child process alone, not the job that
/// ties every child to the client), so that it can write nothing after the proxy switch is
/// applied again and the client is gone.
void endSwitchOffCommands(const std::shared_ptr<ProxyManager>& proxyManager) {
    proxyManager->endSwitchOffCommands();
    runToEnd(proxyManager->whenIdle(), kEndingCommandsLimitMs);
}

void leaveWithin(const std::shared_ptr<ProxyManager>& proxyManager, int limitMs) {
    if (!runToEnd(leave(proxyManager), limitMs)) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Closing: the system proxy commands did not finish within %1 s")
                   .arg(limitMs / 1000);
        endSwitchOffCommands(proxyManager);
    }
}

/// From here on the log also goes to a file in the support directory, for the user to send
/// to support. Without the file the client runs on, logging to standard output only.
void openLogFile() {
    QString directory;
    try {
        directory = supportDirectoryPath();
    } catch (const AppError&) {
        return;
    }
    auto file = std::make_shared<LogFile>(QDir(directory).filePath(LogFile::fileName()));
    if (!file->isOpen()) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Error opening the log file: ") + loggedPath(file->path());
        return;
    }
    setClientLogFile(std::move(file));
}

/// Brings the window to the front when a second copy of the client asks for it.
void showOnRequest(SingleInstance* instance, QQuickWindow* window) {
    QObject::connect(instance, &SingleInstance::showRequested, window, [window] {
        window->show();
        window->raise();
        window->requestActivate();
    });
}

}  // namespace

int runClient(int argc, char** argv, const QString& builtInBackendUrl, const QString& connectionCheckUrl) {
    // While this is the only thread: the probe is a copy of the process (startGraphicsProbe). It
    // asks the driver meanwhile, at the cost of a millisecond here.
    platform::OpenGlRendererProbe graphicsProbe = startGraphicsProbe(argc, argv);
    // First of all, so that every line of the client takes the same road.
    installClientLogHandler();
    // Before anything that can wait: the setup program must see a copy that has no window yet.
    platform::markRunningClient();
    // Before Qt loads its plugins and their libraries by name.
    try {
        platform::restrictLibrarySearch();
    } catch (...) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Error restricting the library search: ") + currentErrorMessage();
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QString::fromUtf8(settings::organizationName));
    QGuiApplication::setApplicationName(QString::fromUtf8(settings::applicationName));

    // Registering the bundled fonts makes the font database read the system's whole font
    // configuration first, a good part of the time before the first frame. The font database
    // is thread-safe and this changes nothing outside the process, so it runs on a thread of
    // its own while the single-instance lock is taken (its file is synced to disk) and the rest
    // of start-up goes on; it is waited for just before the window's QML.
    std::future<QString> textFont = std::async(std::launch::async, [] {
        // Before the first font is asked for: a system copy of a bundled family would draw instead
        // (a system's Material Icons is a WOFF2 that each start would unpack).
        Theme::hideSystemCopiesOfBundledFonts();
        const QString family = Theme::registerTextFont();
        (void)Theme::loadIconFont();
        return family;
    });
    // The colour scheme, which the window's QML needs first, is worked out meanwhile too.
    std::future<void> colourScheme = std::async(std::launch::async, &Theme::prepareScheme);
    // Bringing up the graphics driver is the largest part of creating the window. What will draw
    // is found out, and that driver loaded, beside the same steps and the reading of the
    // window's QML.
    std::future<GraphicsDriver> graphicsDriver = loadGraphicsDriverInBackground(std::move(graphicsProbe));

    // One client per user: a second start shows the running window and ends before it
    // signs in, loads the core or touches the proxy. Only a running copy's answer ends it;
    // a start while the first copy closes waits for it and then runs.
    SingleInstance* instance = SingleInstance::forCurrentUser(&app);
    if (!instance->becomeFirst()) return 0;
    // Opened by the first copy only: one process writes the file and turns it over.
    openLogFile();

    // The client's one proxy switcher. A marker left by a run that ended with the proxy on
    // (crash, kill, power loss) switches it off now; the window and the sign-in do not wait,
    // and a first connect queues its own commands behind this.
    const std::shared_ptr<ProxyManager> proxyManager = makeClientProxyManager();
    proxyManager->switchOffLeftOverProxy();

    // Qt networking needs the application object, so the feature-flag client is created
    // right after it, first of all: its first fetch then runs while the window is built.
    std::unique_ptr<FeatureFlagClient> featureFlags;
    try {
        featureFlags = std::make_unique<FeatureFlagClient>(QString::fromUtf8(settings::featureFlagSdkKey));
    } catch (...) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Error creating the feature-flag client: ") + currentErrorMessage();
        return 1;
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    // The module "Kevra" is compiled into the executable; Qt 6.4 does not look for its
    // qmldir under qrc:/ by itself, and without it types of other folders do not resolve.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The Material style picks its fonts when the window's QML is loaded.
    Theme::useTextFont(textFont.get());
    // The window's QML and its imports are read and compiled while the driver loads; the load
    // below takes them from the engine's cache and creates the window, which needs the driver.
    const QUrl mainQml(QStringLiteral("qrc:/Kevra/app/Main.qml"));
    const QQmlComponent compiledMainQml(&engine, mainQml);
    // On a driver that rasterises on the processor Qt Quick's software renderer draws the
    // windows; the line tells a support log why they have no shadows, and which driver it was.
    if (const GraphicsDriver driver = graphicsDriver.get();
        useSoftwareRendererOnProcessorRasteriser(driver)) {
        qCInfo(lcStartup).noquote() << QStringLiteral(
                                           "The OpenGL driver (%1) draws on the processor; the window is "
                                           "drawn by the software renderer")
                                           .arg(driver.renderer);
    }
    engine.load(mainQml);
    // Once the window exists: started earlier, the loader thread's work held up the window's.
    compileInBackground(engine, {QStringLiteral("qrc:/Kevra/app/MyApp.qml"),
                                 QStringLiteral("qrc:/Kevra/app/NavigationBottomBar.qml")});
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) {
        qCWarning(lcStartup).noquote() << QStringLiteral("Error creating the main window");
        return 1;
    }

    // The window may be shown before it has content; the content follows once the base
    // URL is known, at most the feature-flag client's maximum wait later.
    reportGraphicsOnFirstFrame(window);
    shapeMainWindow(window);
    showOnRequest(instance, window);
    SystemEvents systemEvents;
    showContent(window, featureFlags.get(), proxyManager, builtInBackendUrl, QUrl(connectionCheckUrl),
                &systemEvents);

    // SIGTERM/SIGINT on Linux end the event loop like a closed window; the end of the
    // user's session disconnects before the session goes.
    quitOnTerminationRequests(&app);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [proxyManager] {
        if (!runToEnd(endSession(proxyManager), kSessionEndLimitMs)) {
            qCWarning(lcStartup).noquote()
                << QStringLiteral("Session ending: the system proxy commands did not finish within %1 s")
                       .arg(kSessionEndLimitMs / 1000);
            endSwitchOffCommands(proxyManager);
        }
    });

    const int code = QGuiApplication::exec();
    // A start from here on waits for this copy to finish leaving instead of asking a
    // window that is going away to show.
    instance->beginClosing();
    // A read still waiting for the service is dropped with the client, so no content is
    // built while the application ends.
    featureFlags.reset();
    leaveWithin(proxyManager, kDisconnectOnExitLimitMs);
    if (ApiBloc* bloc = ApiBloc::instance()) bloc->close();
    return code;
}
