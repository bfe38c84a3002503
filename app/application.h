#pragma once

#include <QApplication>

// The application object. An event whose handling cannot get memory (std::bad_alloc, Qt's own
// allocations in a socket's read included) fails alone: a session it belongs to stops receiving
// and says so, and the program goes on instead of ending.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
