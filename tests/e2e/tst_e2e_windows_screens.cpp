// The Windows client's window on screens the size of a laptop's work area, at the scales Windows
// laptops run at (1920 x 1080 at 150 % is the default on 14-15" screens), under Wine with the
// window frames drawn by Wine itself, so that the X window is the whole frame and can be
// measured. The window cannot be resized, and its title bar is the only handle to drag it by and
// holds the close button: wherever the frame fits it is centred, and where it does not, its top
// and left edges stay on the screen.
//
// Without a build of the windows preset (KEVRA_WINDOWS_BUILD_DIR, set by the windows-client test
// preset) the test has nothing to run and tells ctest so (skipped, exit code 77).

#include "wine_driver.h"

#include <QTest>

namespace {

using e2e::waitUntil;

}  // namespace

class E2eWindowsScreensTest : public e2e::WineDriver {
    Q_OBJECT

public:
    E2eWindowsScreensTest()
        : WineDriver({.outputFolder = QStringLiteral("output-windows"),
                      .evidencePrefix = QStringLiteral("screens-"),
                      .startTimeoutMs = 60'000,
                      .stepTimeoutMs = 20'000,
                      .steps = Steps::Independent},
                     {.commandTimeoutMs = 120'000}) {}

private slots:
    void initTestCase();
    void theFrameIsOnTheScreen_data();
    void theFrameIsOnTheScreen();
};

void E2eWindowsScreensTest::initTestCase() {
    const QString deployDir = windowsBuild(QStringLiteral("deploy"));
    startWineSession({deployDir + QStringLiteral("/kevra-vpn.exe")});
    if (QTest::currentTestFailed()) return;
    installTestClient();
}

void E2eWindowsScreensTest::theFrameIsOnTheScreen_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("dotsPerInch");
    // Work areas of laptop screens: the screen less the task bar.
    QTest::newRow("1280x680 at 100 %") << QSize(1280, 680) << 96;
    QTest::newRow("1366x728 at 125 %") << QSize(1366, 728) << 120;
    QTest::newRow("1920x1010 at 150 %") << QSize(1920, 1010) << 144;
    // Room to spare: the frame is centred both ways.
    QTest::newRow("2560x1400 at 125 %") << QSize(2560, 1400) << 120;
}

void E2eWindowsScreensTest::theFrameIsOnTheScreen() {
    QFETCH(QSize, screen);
    QFETCH(int, dotsPerInch);
    // A screen of this size, and the scale read by programs started after the prefix restarts.
    QVERIFY(stopWineServer());
    restartXServer(screen);
    if (QTest::currentTestFailed()) return;
    setScreenScale(dotsPerInch);
    if (QTest::currentTestFailed()) return;
    QVERIFY(stopWineServer());

    const qsizetype requestsBefore = m_backend.requests().size();
    startWineClient(clientInstallDir());
    if (QTest::currentTestFailed()) return;
    // The window, once it stands still: Windows may move a window right after showing it.
    QRect frame;
    QVERIFY2(waitUntil(
                 [&] {
                     const QRect now = windowOf(m_client);
                     const bool still = !now.isEmpty() && now == frame;
                     frame = now;
                     QTest::qWait(now.isEmpty() ? 0 : 300);
                     return still;
                 },
                 startTimeoutMs),
             qPrintable(QStringLiteral("the client's window did not settle:\n") + m_client.lastLines()));
    // The home tab drawn, for the picture.
    QVERIFY2(waitUntil([&] { return m_backend.requests().size() >= requestsBefore + 3; }, startTimeoutMs),
             qPrintable(m_client.lastLines()));
    QTest::qWait(2'000);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    saveScreenshot(
        QStringLiteral("windows_wine_%1x%2_%3dpi").arg(screen.width()).arg(screen.height()).arg(dotsPerInch),
        {});
    qInfo().noquote() << QStringLiteral("%1: frame at (%2, %3), %4 x %5 on a %6 x %7 screen")
                             .arg(tag)
                             .arg(frame.x())
                             .arg(frame.y())
                             .arg(frame.width())
                             .arg(frame.height())
                             .arg(screen.width())
                             .arg(screen.height());

    // Wine drew a frame around the inside (400 x 650 points at this scale): a title bar above it.
    const double scale = dotsPerInch / 96.0;
    QVERIFY2(
        frame.height() > qRound(650 * scale) + 10,
        qPrintable(
            QStringLiteral("no frame around the window: %1 x %2").arg(frame.width()).arg(frame.height())));
    QVERIFY2(frame.width() >= qRound(400 * scale), qPrintable(QString::number(frame.width())));

    // The title bar and the left edge on the screen; centred where the frame fits (a pixel either
    // way for rounding to points), its top at the screen's top where it does not.
    QVERIFY2(frame.top() >= 0 && frame.left() >= 0,
             qPrintable(QStringLiteral("frame at (%1, %2)").arg(frame.x()).arg(frame.y())));
    QVERIFY2(qAbs(frame.left() - (screen.width() - frame.width()) / 2) <= 2,
             qPrintable(QStringLiteral("not centred across: left edge at %1").arg(frame.left())));
    if (frame.height() <= screen.height()) {
        QVERIFY2(qAbs(frame.top() - (screen.height() - frame.height()) / 2) <= 2,
                 qPrintable(QStringLiteral("not centred: top edge at %1").arg(frame.top())));
    } else {
        QCOMPARE(frame.top(), 0);
    }
    E2E_VERIFY(closeWindow(m_client));
}

KEVRA_E2E_MAIN(E2eWindowsScreensTest)
#include "tst_e2e_windows_screens.moc"
