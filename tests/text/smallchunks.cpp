// Linked into the *_smallchunks variants of the log's tests: every log made there keeps its text
// in tiny chunks, so the same cases run across many sealed, mostly compressed chunks.
#include "text/logbuffer.h"
#include "text/testing.h"

namespace {

const bool smallChunks = (TextTesting::setLogChunkSize(64), true);

} // namespace
