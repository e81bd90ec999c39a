// A scan cut into chunks, each scanned apart and joined in order as the
// parallel reader joins them, on one thread: what the join must give back
// is exactly the scan of the whole.
#ifndef ZERORUNS_TEST_CHUNKED_H
#define ZERORUNS_TEST_CHUNKED_H

#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "readers/chunk_join.h"
#include "readers/scan.h"

namespace chunked {

// Scans data[0, n) cut at the offsets in cuts (ascending, each in [0, n]).
// holes: a chunk of nothing but zeros counts as known zeros, unread, as a
// hole in a sparse file does.
inline std::vector<zeroruns::Run> scan(const zeroruns::Backend& be, const unsigned char* data,
                                       size_t n, uint64_t threshold,
                                       const std::vector<size_t>& cuts, bool holes) {
    std::vector<zeroruns::Run> got;
    std::vector<zeroruns::Run> batch(zeroruns::kRunBatch);
    zeroruns::ChunkJoin join;
    join.threshold = threshold;
    std::vector<size_t> edges = {0};
    edges.insert(edges.end(), cuts.begin(), cuts.end());
    edges.push_back(n);
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const size_t from = edges[i];
        const size_t len = edges[i + 1] - from;
        zeroruns::ChunkScan cs = zeroruns::begin_chunk(from, threshold, n);
        std::vector<zeroruns::Run> own;
        bool all_zero = true;
        for (size_t k = 0; k < len; ++k) all_zero = all_zero && data[from + k] == 0;
        if (holes && all_zero) {
            zeroruns::skip_zeros(cs.st, len);
        } else {
            zeroruns::scan_stretch(be, cs.st, data + from, len, batch.data(),
                                   [&](zeroruns::Run* runs, size_t k) {
                                       const size_t lead = zeroruns::take_chunk_runs(cs, runs, k);
                                       own.insert(own.end(), runs + lead, runs + k);
                                       return true;
                                   });
        }
        zeroruns::Run lead;
        if (cs.lead_known && zeroruns::join_lead(join, cs, &lead)) got.push_back(lead);
        got.insert(got.end(), own.begin(), own.end());
        zeroruns::join_tail(join, cs);
    }
    zeroruns::ScanState end;
    end.threshold = threshold;
    end.pos = n;
    end.run_start = join.open_start;
    zeroruns::Run last;
    if (zeroruns::final_run(end, &last)) got.push_back(last);
    return got;
}

}  // namespace chunked

#endif
