#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>

class QEventLoop;
class QProcess;

// Every wait of a benchmark has a bound. Past it the benchmark says what it waited for and ends
// with HangExit, so that a hang never passes for a slow figure; a child's hang ends its parent.
namespace Waits {

inline constexpr int HangExit = 3;

// Past a bound. Thrown only where the event loop is not running (the waits below return first)
// and caught by run().
class Hang : public std::runtime_error
{
public:
    explicit Hang(const QString &message);
    Hang(const QString &what, std::chrono::milliseconds waited); // "waited N s for what"
};

// A bound kept by a loop of its own.
class Deadline
{
public:
    Deadline(const QString &what, std::chrono::milliseconds limit);
    void check() const; // Hang once the limit has passed

private:
    QString m_what;
    std::chrono::milliseconds m_limit;
    QElapsedTimer m_clock;
};

// Runs the event loop until done() holds, looking every `poll`.
void until(const QString &what, std::chrono::milliseconds limit, const std::function<bool()> &done,
           std::chrono::milliseconds poll = std::chrono::milliseconds(5));
// Runs loop until it quits.
void exec(QEventLoop &loop, const QString &what, std::chrono::milliseconds limit);
// Runs the event loop until the process has finished. Past the limit the process is killed; a
// child that hung itself (HangExit) is a hang here too.
void finish(QProcess &process, const QString &what, std::chrono::milliseconds limit);

// The whole of main(): "--child" as the first argument runs child, anything else parent; a hang
// in either is said on stderr and ends the process with HangExit.
int run(int argc, char **argv, int (*parent)(int, char **), int (*child)(int, char **) = nullptr);

} // namespace Waits
