// The back-end choice: every back end this binary holds, and the one this
// CPU runs best: the last usable one of a list kept slowest first, each
// placed there by measurement (ARCHITECTURE.md, "A new back end"). All CPU
// checks live in dispatch.cpp.
#ifndef ZERORUNS_DISPATCH_H
#define ZERORUNS_DISPATCH_H

#include "kernel/core.h"

namespace zeroruns {

struct Backend {
    const char* name;
    BlockScanFn scan;
    bool (*usable)();  // does this CPU run it?
};

// All back ends built into this binary, portable first and slowest first,
// whether or not this CPU can run them.
const Backend* backends(size_t* count);

// The last back end of the list that this CPU runs.
const Backend& best_backend();

}  // namespace zeroruns

#endif
