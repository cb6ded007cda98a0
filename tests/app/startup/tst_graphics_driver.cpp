// Which OpenGL drivers start-up takes for rasterisers on the processor, by the names they give
// for their renderer. A driver wrongly taken for one costs the user the shadows; one missed
// costs a start with every shader compiled on the processor. And the probe that asks the driver
// in a copy of the process: its answer, its end, and the driver staying out of the client.
#include "app/graphics_driver.h"
#include "mapped_files.h"
#include "platform/opengl_renderer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool processExists(int processId) {
    return kill(processId, 0) == 0 || errno != ESRCH;
}

/// A question for the probe that notes the child's process id in `file` before it does `then`.
platform::OpenGlRendererProbe::Question notingItsId(const QString& file, std::function<std::string()> then) {
    return [path = file.toStdString(), then = std::move(then)] {
        std::ofstream(path) << getpid() << '\n';
        return then();
    };
}

/// The id that a question made by notingItsId noted; 0 while there is none.
int notedId(const QString& file) {
    QFile noted(file);
    if (!noted.open(QIODevice::ReadOnly)) return 0;
    return noted.readAll().trimmed().toInt();
}

}  // namespace

class GraphicsDriverTest : public QObject {
    Q_OBJECT

private slots:
    void rasterisesOnProcessor_data() {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("onProcessor");

        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("Mesa's older rasteriser") << "Software Rasterizer" << true;
        QTest::newRow("zink over lavapipe")
            << "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))" << true;
        QTest::newRow("Direct3D 12's WARP under WSL") << "D3D12 (Microsoft Basic Render Driver)" << true;
        QTest::newRow("Windows' own OpenGL 1.1") << "GDI Generic" << true;
        QTest::newRow("upper case") << "LLVMPIPE" << true;

        // Hardware drivers of Mesa build their shaders with LLVM too: the name says so.
        QTest::newRow("radeonsi") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"
                                  << false;
        QTest::newRow("iris") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("nvidia") << "NVIDIA GeForce GTX 1660/PCIe/SSE2" << false;
        QTest::newRow("virgl") << "virgl (NVIDIA GeForce GTX 1660/PCIe/SSE2)" << false;
        QTest::newRow("VMware's host GPU") << "SVGA3D; build: RELEASE;  LLVM;" << false;
        QTest::newRow("not asked") << QString() << false;
    }

    void rasterisesOnProcessor() {
        QFETCH(QString, renderer);
        QFETCH(bool, onProcessor);
        QCOMPARE(::rasterisesOnProcessor(renderer), onProcessor);
    }

    // The child's last words, however it ends. A child that dies or hangs says nothing, and it
    // is gone (ended and reaped) once its answer was taken.
    void probeAnswersOrSaysNothing_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("answer");

        QTest::newRow("answers") << "answer"
                                 << "llvmpipe (LLVM 15.0.6, 256 bits)";
        QTest::newRow("answers the empty name") << "empty"
                                                << "";
        QTest::newRow("crashes") << "crash"
                                 << "";
        QTest::newRow("ends without a word") << "leave"
                                             << "";
        QTest::newRow("never answers") << "hang"
                                       << "";
    }

    void probeAnswersOrSaysNothing() {
        QFETCH(QString, behaviour);
        QFETCH(QString, answer);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString idFile = work.filePath(QStringLiteral("child.pid"));

        platform::OpenGlRendererProbe probe =
            platform::OpenGlRendererProbe::start(notingItsId(idFile, [behaviour]() -> std::string {
                if (behaviour == QLatin1String("crash")) std::abort();
                if (behaviour == QLatin1String("leave")) _exit(3);
                if (behaviour == QLatin1String("hang")) std::this_thread::sleep_for(1h);
                return behaviour == QLatin1String("answer") ? "llvmpipe (LLVM 15.0.6, 256 bits)" : "";
            }));
        QVERIFY(probe.started());
        QCOMPARE(QString::fromStdString(probe.answer(behaviour == QLatin1String("hang") ? 300ms : 10s)),
                 answer);
        QVERIFY(!probe.started());

        const int childId = notedId(idFile);
        QVERIFY(childId > 0);
        QVERIFY(childId != getpid());
        QVERIFY2(!processExists(childId), "the probe's process is still there");
    }

    // A probe never asked is ended with its owner, not left running.
    void aProbeNeverAskedIsEnded() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString idFile = work.filePath(QStringLiteral("child.pid"));
        int childId = 0;
        {
            platform::OpenGlRendererProbe probe =
                platform::OpenGlRendererProbe::start(notingItsId(idFile, [] {
                    std::this_thread::sleep_for(1h);
                    return std::string();
                }));
            QVERIFY(probe.started());
            QTRY_VERIFY((childId = notedId(idFile)) > 0);
            QVERIFY(processExists(childId));
        }
        QVERIFY2(!processExists(childId), "the probe's process outlived its owner");
    }

    // On the test's X server (Mesa's processor rasteriser): the real question gets the driver's
    // name, and the driver stays in the probe's process.
    void theDriverAnswersFromItsOwnProcess() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X server");
        platform::OpenGlRendererProbe probe = platform::OpenGlRendererProbe::start();
        const QString renderer = QString::fromStdString(probe.answer(10s));
        QVERIFY2(!renderer.isEmpty(), "the X server's OpenGL gave no renderer name");
        QVERIFY2(::rasterisesOnProcessor(renderer), qPrintable(renderer));
        QCOMPARE(testing_support::driverMappings(QStringLiteral("/proc/self/maps")), QStringList());
    }
};

QTEST_APPLESS_MAIN(GraphicsDriverTest)

#include "tst_graphics_driver.moc"
