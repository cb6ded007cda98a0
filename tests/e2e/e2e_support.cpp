#include "e2e_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace e2e {

void dieWithParent() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

QString lastLines(const QByteArray& log, int count) {
    const QStringList lines = QString::fromUtf8(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
}

std::optional<QPoint> stableDisc(const X11Session& x11, QColor color, int diameter) {
    const auto first = findDisc(x11.grabScreen(), color, diameter);
    if (!first) return std::nullopt;
    QTest::qWait(100);
    const auto second = findDisc(x11.grabScreen(), color, diameter);
    if (!second || *second != *first) return std::nullopt;
    return second;
}

bool click(const QString& display, QPoint point) {
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                   QStringLiteral("click"), QStringLiteral("1")});
    return xdotool.waitForFinished(5'000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

}  // namespace e2e
