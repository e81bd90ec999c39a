// The dense rule: whether a report is so dense that formatting, not
// reading, bounds the scan, and which threads then write it fastest, by
// where the text goes. The driver asks it after one thread's first reads of
// a file below 16 MiB, the parallel reader after each chunk written; its
// constants are defined and compared here alone.
//
// The rule, for `text` bytes of report made from `bytes` of input:
//
//     text < bytes                    sparse: formatting is not the bound,
//                                     and the file's size picks the reader
//     text >= one_thread_from(output) one thread: into a pipe or a terminal
//                                     from 1 byte of text a byte, into a
//                                     regular file from 20, elsewhere
//                                     (/dev/null, devices) never
//     otherwise                       threads: they format it faster
//
// Why those numbers, each measured on a 15-core AMD EPYC KVM guest (Zen 2):
//  1. From a byte of text a byte, formatting bounds one thread at about 130
//     M lines a second. Random bytes at threshold 0 into /dev/null, the
//     threads taking over after one thread's first 256 KiB (medians of 11
//     pairs taken in turn): 0.68 of one thread's time at 1 MiB, 0.46 at
//     2 MiB and 0.24 at 8 MiB (`bench/bench.py --only dense`).
//  2. Into a pipe the writer copies every byte of text, and text made on
//     other cores reaches its cache cold. 64 MiB at threshold 1 into `cat`
//     (medians of 15 to 21 pairs, on a day when runs drifted by a third): at
//     1.4 bytes of text a byte the threads took 8-28% longer than one thread,
//     and with this limit one thread takes over there, 16% faster than the
//     threads; at 0.7 bytes the threads were 14% faster, at 0.35 bytes 38%
//     (`bench/bench.py --only dense`).
//  3. Into a regular file the write itself is the bound: the threads won at
//     5 and 11 bytes of text a byte (0.31 s against 0.39 s on one CPU, 0.70 s
//     against 0.83 s) and lost at 40 (64 MiB of random bytes at threshold 0
//     into a file on ext4: 3.06 s against 2.91 s; with this limit 2.65 s; on
//     tmpfs 2.69 s, 2.48 s and 2.56 s; `bench/bench.py --only
//     dense-outputs`). Into /dev/null the threads win at every density.
#ifndef ZERORUNS_DENSE_RULE_H
#define ZERORUNS_DENSE_RULE_H

#include <cstdint>

#include "output/output.h"

namespace zeroruns {

// Where the report goes, as far as the rule cares.
enum class OutputKind { pipe_or_terminal, file, other };
OutputKind output_kind(const Output& out);

enum class Writer {
    sparse,      // formatting is not the bound
    threads,     // dense: threads format it faster
    one_thread,  // so dense for this output that one thread writes it fastest
};

Writer dense_rule(OutputKind out, uint64_t text, uint64_t bytes);

// Whether any report into out is dense enough for one thread to write it.
bool one_thread_may_write(OutputKind out);

}  // namespace zeroruns

#endif
