// Which way the parallel reader scans a chunk that the page cache holds,
// where the file is mapped: in place, or read into a worker's buffer as a
// chunk not in memory is. Neither wins everywhere, and the loser loses by
// more than a probe of the other costs. Both on a 15-core AMD EPYC KVM
// guest (1 GiB of random bytes at threshold 32, page-cached, 8 threads):
//  - in earlier weeks, when it copied about half as fast (8 threads taking
//    4 MiB preads: 24-27 GB/s), scanning in place was 1.1 to 1.6 times as
//    fast as that copying reader (bench/bench.py --only filesystems);
//  - on 2026-12-25 (the copying reader at 47-49 GB/s; AVX-512 and 1 MiB of
//    L2 a core), reading was 1.5 to 1.7 times as fast as scanning in place
//    on 8 threads and 2.3 times on 2 CPUs, with half the CPU time (ext4 and
//    tmpfs, medians of 15 to 21 pairs taken in turn): the page faults, the
//    page-table entries of 4 KiB pages and the TLB flushes of each release
//    cost more than a copy into a buffer that stays in the core's cache.
// So the chunks time both ways as they go:
//
//     next(): the picks take turns until each way has kKept timings; then
//             the way with the lower time per byte leads, and the other one
//             takes every kProbe...Every-th pick, so that the choice follows
//             a change (a busier machine, the file's later pages held
//             otherwise)
//     timed(way, bytes, ns): a chunk in memory was scanned that way; a
//             way's time per byte is the median of its last kKept chunks',
//             so that one chunk held up by another process does not turn it
//
// Scanning in place leads only where it is faster by kInPlaceMargin, and is
// probed more often where it leads, since a chunk's own time leaves out
// what it costs the other threads: each release stops every core that runs
// one of them to flush its TLB. Chunks read beside chunks scanned in place
// took 0.12-0.34 ns a byte on that guest, against 0.06 beside other reads,
// so in-place chunks seemed nearer than they were.
//
// Only chunks of kTimedAtLeast bytes or more are picked for and timed: a
// small chunk's time is mostly the calls around it. The others take the
// way that leads (reading, until the first timings are in).
#ifndef ZERORUNS_WAY_PICKER_H
#define ZERORUNS_WAY_PICKER_H

#include <cstddef>
#include <cstdint>

#include "scan.h"

namespace zeroruns {

enum class Way { in_place, read };

class WayPicker {
  public:
    static constexpr uint64_t kProbeReadEvery = 64;
    static constexpr uint64_t kProbeInPlaceEvery = 8;
    static constexpr size_t kKept = 5;
    static constexpr uint64_t kTimedAtLeast = uint64_t{1} << 20;
    static constexpr double kInPlaceMargin = 1.25;

    explicit WayPicker(InMemory how) : how_(how) {}

    // The way for the next chunk in memory of bytes bytes.
    Way next(uint64_t bytes) {
        if (how_ == InMemory::in_place) return Way::in_place;
        if (how_ == InMemory::read) return Way::read;
        if (bytes < kTimedAtLeast) return leader();
        const uint64_t n = picks_++;
        if (kept(Way::in_place) < kKept || kept(Way::read) < kKept)
            return n % 2 == 0 ? Way::in_place : Way::read;
        const Way lead = leader();
        const uint64_t probe_every = lead == Way::in_place ? kProbeInPlaceEvery : kProbeReadEvery;
        return n % probe_every == 0 ? other(lead) : lead;
    }

    // Whether a chunk of bytes bytes is to be timed, whichever way it goes.
    bool times(uint64_t bytes) const {
        return how_ == InMemory::measured && bytes >= kTimedAtLeast;
    }

    void timed(Way w, uint64_t bytes, uint64_t ns) {
        Kept& k = kept_[index(w)];
        k.rate[k.next] = static_cast<double>(ns) / static_cast<double>(bytes);
        k.next = (k.next + 1) % kKept;
        if (k.n < kKept) ++k.n;
    }

    // The way with the lower time per byte; reading while either has none.
    Way leader() const {
        if (kept(Way::in_place) == 0 || kept(Way::read) == 0) return Way::read;
        return median(Way::in_place) * kInPlaceMargin < median(Way::read) ? Way::in_place
                                                                          : Way::read;
    }

  private:
    struct Kept {
        double rate[kKept] = {};
        size_t next = 0;
        size_t n = 0;
    };

    static size_t index(Way w) { return w == Way::in_place ? 0 : 1; }
    static Way other(Way w) { return w == Way::in_place ? Way::read : Way::in_place; }
    size_t kept(Way w) const { return kept_[index(w)].n; }
    double median(Way w) const {
        const Kept& k = kept_[index(w)];
        double r[kKept] = {};
        for (size_t i = 0; i < k.n; ++i) {  // in order, by insertion: at most kKept
            size_t j = i;
            for (; j > 0 && r[j - 1] > k.rate[i]; --j) r[j] = r[j - 1];
            r[j] = k.rate[i];
        }
        return r[k.n / 2];
    }

    const InMemory how_;
    uint64_t picks_ = 0;
    Kept kept_[2];
};

}  // namespace zeroruns

#endif
