// The back ends a test can run here: every one this binary holds that this
// CPU runs, so that the model tests and the fuzzer take the same list.
#ifndef ZERORUNS_TEST_BACKENDS_H
#define ZERORUNS_TEST_BACKENDS_H

#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"

namespace testbackends {

inline std::vector<const zeroruns::Backend*> usable() {
    size_t count = 0;
    const zeroruns::Backend* all = zeroruns::backends(&count);
    std::vector<const zeroruns::Backend*> found;
    for (size_t i = 0; i < count; ++i)
        if (all[i].usable()) found.push_back(&all[i]);
    return found;
}

}  // namespace testbackends

#endif
