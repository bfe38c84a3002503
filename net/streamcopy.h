#pragma once

#include <cstddef>

// Copies into memory this thread will not read again soon (a log's fresh chunk) without first
// pulling its lines into the cache: for large copies about half again as fast as memcpy.
void streamCopy(char *to, const char *from, std::size_t count);
