#include "waits.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace Waits {

namespace {

QString seconds(std::chrono::milliseconds ms)
{
    return QString::number(double(ms.count()) / 1000, 'g', 4);
}

// Runs loop until it quits, or until limit has passed; true when it quit in time.
bool runWithin(QEventLoop &loop, std::chrono::milliseconds limit)
{
    bool late = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
        late = true;
        loop.quit();
    });
    bound.start(limit);
    loop.exec();
    return !late;
}

} // namespace

Hang::Hang(const QString &message) : std::runtime_error(message.toStdString()) {}

Hang::Hang(const QString &what, std::chrono::milliseconds waited)
    : Hang(QStringLiteral("waited %1 s for %2; giving up").arg(seconds(waited), what))
{
}

Deadline::Deadline(const QString &what, std::chrono::milliseconds limit)
    : m_what(what), m_limit(limit)
{
    m_clock.start();
}

void Deadline::check() const
{
    if (std::chrono::milliseconds(m_clock.elapsed()) >= m_limit)
        throw Hang(m_what, m_limit);
}

void until(const QString &what, std::chrono::milliseconds limit, const std::function<bool()> &done,
           std::chrono::milliseconds poll)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(poll);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start();
    if (!runWithin(loop, limit) && !done())
        throw Hang(what, limit);
}

void exec(QEventLoop &loop, const QString &what, std::chrono::milliseconds limit)
{
    if (!runWithin(loop, limit))
        throw Hang(what, limit);
}

void finish(QProcess &process, const QString &what, std::chrono::milliseconds limit)
{
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop,
                         [&loop](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 loop.quit();
                         });
        if (!runWithin(loop, limit)) {
            process.kill();
            process.waitForFinished(5000);
            throw Hang(what, limit);
        }
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == HangExit)
        throw Hang(QStringLiteral("%1: it hung (exit %2)").arg(what).arg(HangExit));
}

int run(int argc, char **argv, int (*parent)(int, char **), int (*child)(int, char **))
{
    const bool isChild = child && argc > 1 && std::strcmp(argv[1], "--child") == 0;
    try {
        return isChild ? child(argc, argv) : parent(argc, argv);
    } catch (const Hang &hang) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s%s: %s\n",
                     qPrintable(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()),
                     isChild ? " (child)" : "", hang.what());
        return HangExit;
    }
}

} // namespace Waits
