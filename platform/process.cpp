/*
 * Ends the process, or calls the stored handler instead when one is set.
 */
#include "platform/process.h"
#include "platform/testing.h"

#include <cstdio>
#include <cstdlib>

namespace {
std::function<void()> &handler()
{
    static std::function<void()> h;
    return h;
}
} // namespace

void Process::endNow()
{
    if (handler()) {
        handler()();
        return;
    }
    // _Exit leaves stdio buffers unwritten, so flush them first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void Process::setEndHandler(std::function<void()> h)
{
    handler() = std::move(h);
}
