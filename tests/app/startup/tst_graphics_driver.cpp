// Which OpenGL drivers start-up takes for rasterisers on the processor, by the names they give
// for their renderer. A driver wrongly taken for one costs the user the shadows; one missed
// costs a start with every shader compiled on the processor.
#include "app/graphics_driver.h"

#include <QTest>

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
};

QTEST_APPLESS_MAIN(GraphicsDriverTest)

#include "tst_graphics_driver.moc"
