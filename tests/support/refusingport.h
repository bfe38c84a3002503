#pragma once

#include <QtGlobal>

// A port on 127.0.0.1 that refuses connections for as long as this object lives: bound but not
// listening, so no other socket can take it meanwhile (a port merely found free could be).
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return m_port; } // 0 when no port could be had

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
