#include "benchpeer.h"

#include "waits.h"

#include <QProcess>

BenchPeer::BenchPeer(QObject *parent) : QObject(parent), m_process(new QProcess(this))
{
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &BenchPeer::readLines);
}

BenchPeer::~BenchPeer()
{
    kill();
}

void BenchPeer::start(const QString &shape, const QString &mode, const QString &amount)
{
    m_process->start(QStringLiteral(TESSALINK_BENCH_PEER), {shape, mode, amount});
}

void BenchPeer::finish(std::chrono::milliseconds limit)
{
    Waits::finish(*m_process, QStringLiteral("bench_peer to end"), limit);
}

void BenchPeer::kill()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

void BenchPeer::readLines()
{
    while (m_process->canReadLine()) {
        const QList<QByteArray> words = m_process->readLine().trimmed().split(' ');
        if (words.size() == 1 && words[0] == "accepted")
            emit accepted();
        else if (words.size() == 1)
            emit listening(quint16(words[0].toUInt()));
        else if (words.size() == 2)
            emit reported(words[0], words[1].toLongLong());
    }
}
