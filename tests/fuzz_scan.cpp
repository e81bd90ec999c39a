// libFuzzer target: arbitrary bytes, threshold and split into blocks, every
// back end this CPU runs against the byte-at-a-time model; and the same
// bytes cut into three chunks scanned apart and joined, as the parallel
// reader does.
//
// Input layout: byte 0 picks the threshold (small values, or one of the
// chunk-edge values), bytes 1-2 seed the block sizes and the room for runs,
// the rest is the data.
#include <cstdlib>
#include <vector>

#include "chunked.h"
#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "model.h"
#include "test_backends.h"

namespace {

uint64_t pick_threshold(unsigned char b) {
    static const uint64_t edges[] = {62,  63,  64,  65,  126,  127,       128,
                                     129, 255, 256, 257, 1000, UINT64_MAX};
    if (b < 48) return b;
    return edges[b % (sizeof edges / sizeof edges[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, size_t size) {
    if (size < 3) return 0;
    const uint64_t threshold = pick_threshold(bytes[0]);
    uint32_t seed = bytes[1] | uint32_t{bytes[2]} << 8;
    const unsigned char* data = bytes + 3;
    const size_t n = size - 3;
    const std::vector<zeroruns::Run> want = model::runs(data, n, threshold);

    for (const zeroruns::Backend* be : testbackends::usable()) {
        // Each back end gets its own copy so that a read past the end of
        // the block shows up under AddressSanitizer.
        zeroruns::ScanState st;
        st.threshold = threshold;
        std::vector<zeroruns::Run> got;
        const size_t cap = (seed & 1) ? zeroruns::kMinRunCapacity : zeroruns::kMinRunCapacity + 100;
        std::vector<zeroruns::Run> out(cap);
        for (size_t from = 0; from < n;) {
            seed = seed * 1103515245u + 12345u;
            const size_t len = std::min<size_t>(n - from, 1 + (seed >> 16) % 700);
            std::vector<unsigned char> block(data + from, data + from + len);
            for (size_t off = 0; off < len;) {
                size_t k = 0;
                off += be->scan(st, block.data() + off, len - off, out.data(), cap, &k);
                got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k));
            }
            from += len;
        }
        zeroruns::Run last;
        if (zeroruns::final_run(st, &last)) got.push_back(last);
        if (!(got == want)) std::abort();

        seed = seed * 1103515245u + 12345u;
        const size_t a = n == 0 ? 0 : (seed >> 8) % (n + 1);
        const size_t c = a + (n == a ? 0 : (seed >> 20) % (n - a + 1));
        if (!(chunked::scan(*be, data, n, threshold, {a, c}, (seed & 2) != 0) == want))
            std::abort();
    }
    return 0;
}
