// The dense rule's constants and comparisons; dense_rule.h says what the
// rule is and what each constant was measured on.
#include "readers/dense_rule.h"

namespace zeroruns {
namespace {

// Text per byte of input from which a report is dense.
constexpr uint64_t kDense = 1;
// Text per byte from which one thread writes it fastest; 0: never.
constexpr uint64_t kOneThreadIntoPipe = 1;
constexpr uint64_t kOneThreadIntoFile = 20;

uint64_t one_thread_from(OutputKind out) {
    switch (out) {
        case OutputKind::pipe_or_terminal:
            return kOneThreadIntoPipe;
        case OutputKind::file:
            return kOneThreadIntoFile;
        case OutputKind::other:
            break;
    }
    return 0;
}

// text >= per_byte * bytes, without overflow for a huge input.
bool at_least(uint64_t text, uint64_t bytes, uint64_t per_byte) {
    return bytes > 0 && text / per_byte >= bytes;
}

}  // namespace

OutputKind output_kind(const Output& out) {
    if (out.pipe() || out.terminal()) return OutputKind::pipe_or_terminal;
    return out.file() ? OutputKind::file : OutputKind::other;
}

Writer dense_rule(OutputKind out, uint64_t text, uint64_t bytes) {
    if (!at_least(text, bytes, kDense)) return Writer::sparse;
    const uint64_t one = one_thread_from(out);
    return one > 0 && at_least(text, bytes, one) ? Writer::one_thread : Writer::threads;
}

bool one_thread_may_write(OutputKind out) { return one_thread_from(out) > 0; }

}  // namespace zeroruns
