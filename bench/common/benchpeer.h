#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QProcess;

// bench_peer, the C peer of the benchmarks, as a child process: it builds its pool, listens on
// 127.0.0.1 and says on which port, then that it accepted, and in the timed mode what it produced
// and could not send. Each line comes as a signal.
class BenchPeer : public QObject
{
    Q_OBJECT

public:
    explicit BenchPeer(QObject *parent);
    ~BenchPeer() override; // ends the peer if it still runs

    // mode "bytes" (amount 0: until the reader closes) or "seconds"; see bench_peer.cpp.
    void start(const QString &shape, const QString &mode, const QString &amount);
    // Until the peer has ended by itself, within limit (see Waits::finish).
    void finish(std::chrono::milliseconds limit);
    void kill();
    QProcess *process() const { return m_process; }

signals:
    void listening(quint16 port);
    void accepted();
    void reported(const QByteArray &key, qint64 value); // "produced" and "unsent"

private:
    void readLines();

    QProcess *m_process;
};
