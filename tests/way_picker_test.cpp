// The way picker alone, fed made-up timings: it follows the faster way, by
// the margin scanning in place must win by, keeps probing the other one and
// turns when the two change places; a plan that names a way always gets it.
#include "way_picker.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using zeroruns::InMemory;
using zeroruns::Way;
using zeroruns::WayPicker;

constexpr uint64_t kChunk = uint64_t{4} << 20;

struct Picked {
    uint64_t in_place = 0;
    uint64_t read = 0;
};

// picks chunks of kChunk bytes, each timed at once at the rate its way has
// (ns a byte); outlier: one chunk of each kind in that many took ten times
// as long, 0 for none.
Picked pick(WayPicker& p, uint64_t picks, double in_place_rate, double read_rate,
            uint64_t outlier = 0) {
    Picked got;
    for (uint64_t i = 0; i < picks; ++i) {
        const Way w = p.next(kChunk);
        double rate = w == Way::in_place ? in_place_rate : read_rate;
        if (outlier != 0 && i % outlier == 0) rate *= 10;
        if (p.times(kChunk)) p.timed(w, kChunk, static_cast<uint64_t>(rate * kChunk));
        ++(w == Way::in_place ? got.in_place : got.read);
    }
    return got;
}

TEST(WayPicker, FollowsTheFasterWayAndProbesTheOther) {
    struct Case {
        double in_place_rate, read_rate;
        uint64_t outlier;
        uint64_t in_place_least, in_place_most;  // of 1024 picks
    };
    const Case cases[] = {
        {0.10, 0.20, 0, 850, 920},     // in place leads; a read every 8th pick
        {0.10, 0.20, 7, 850, 920},     // the same with a slow chunk now and then
        {0.20, 0.10, 0, 15, 35},       // reading leads; in place every 64th
        {0.20, 0.10, 7, 15, 35},       //
        {0.10, 0.12, 0, 15, 35},       // in place faster, but by less than the margin
        {0.10, 0.10, 0, 15, 35},       // even: reading
        {0.001, 1000.0, 0, 850, 920},  // far apart
    };
    for (const Case& c : cases) {
        WayPicker p(InMemory::measured);
        const Picked got = pick(p, 1024, c.in_place_rate, c.read_rate, c.outlier);
        EXPECT_GE(got.in_place, c.in_place_least) << c.in_place_rate << " against " << c.read_rate;
        EXPECT_LE(got.in_place, c.in_place_most) << c.in_place_rate << " against " << c.read_rate;
    }
}

TEST(WayPicker, TurnsWhenTheWaysChangePlaces) {
    WayPicker p(InMemory::measured);
    pick(p, 200, 0.10, 0.20);
    EXPECT_EQ(p.leader(), Way::in_place);
    // Reading is faster from here: within a few probes of it, it leads.
    const Picked turning = pick(p, 64, 0.20, 0.05);
    EXPECT_EQ(p.leader(), Way::read);
    EXPECT_GT(turning.read, 0u);
    // And back, more slowly: in place is probed only every 64th pick.
    pick(p, 5 * 64 + 1, 0.01, 0.05);
    EXPECT_EQ(p.leader(), Way::in_place);
}

TEST(WayPicker, SmallChunksAndFixedWays) {
    WayPicker measured(InMemory::measured);
    // Before any timing the picks take turns; small chunks are read, untimed.
    EXPECT_EQ(measured.next(kChunk), Way::in_place);
    EXPECT_EQ(measured.next(kChunk), Way::read);
    EXPECT_EQ(measured.next(4096), Way::read);
    EXPECT_FALSE(measured.times(4096));
    EXPECT_TRUE(measured.times(kChunk));
    for (const InMemory how : {InMemory::in_place, InMemory::read}) {
        WayPicker fixed(how);
        const Way want = how == InMemory::in_place ? Way::in_place : Way::read;
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(fixed.next(i % 2 == 0 ? kChunk : 4096), want);
            fixed.timed(Way::in_place, kChunk, 1);  // ignored
        }
        EXPECT_FALSE(fixed.times(kChunk));
    }
}

}  // namespace
