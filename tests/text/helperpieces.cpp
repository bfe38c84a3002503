// Linked into the *_helper variants of the log's tests: every piece appended to a log made there
// is indexed on its helper thread, so the same cases run with the index built behind the appends.
#include "text/testing.h"

namespace {

const bool everyPieceToHelper = (TextTesting::setSmallestPieceForHelper(1), true);

} // namespace
