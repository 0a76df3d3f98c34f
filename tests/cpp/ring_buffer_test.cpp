/*
 * Checks RingBuffer's age pruning, guarded pruning, binary search, positional edits and bounds
 * errors on hand-picked cases. It then runs long seeded random operation sequences against
 * std::deque and std::set models, checking every element after each step. It also drives
 * CircularQueue insertions at every position, fill level and wrapped front offset. Buffers are
 * built by buffer_at and read back by secs_of, so each test compares whole-second timestamps only.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

#include <tavrel/circular_queue.hpp>
#include <tavrel/ring_buffer.hpp>
#include <tavrel/sorted_times.hpp>

using namespace tavrel;

namespace {
// Each step gets the given second as both value and timestamp, kept in the order given, so
// unsorted buffers can be built.
RingBuffer<double> buffer_at(std::initializer_list<std::uint64_t> secs) {
  RingBuffer<double> b;
  for (auto s : secs) b.push_back({Name::output(), static_cast<double>(s), Duration::from_secs(s)});
  return b;
}
// Reads timestamps in iteration order and keeps only the whole seconds, so sub-second parts are
// not compared.
std::vector<std::uint64_t> secs_of(const RingBuffer<double>& b) {
  std::vector<std::uint64_t> out;
  for (const auto& s : b) out.push_back(s.timestamp.secs);
  return out;
}
using V = std::vector<std::uint64_t>;

// A small deterministic generator for the model tests.
struct Lcg {
  std::uint64_t state;
  // A fixed multiply-add modulo 2^64 and then the top 31 bits, so each seed always replays the
  // same operation sequence.
  std::uint64_t operator()() { return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; }
};
}  // namespace

TEST(RingBuffer, Prune) {
  RingBuffer<double> empty;
  empty.prune(Duration::zero());
  EXPECT_TRUE(empty.empty());

  struct Case {
    std::initializer_list<std::uint64_t> steps;
    std::uint64_t max_age;
    V kept;
  };
  // A step exactly max_age older than the last one is kept: with {1,2,3,4} and 2, the cutoff is
  // 4−2=2, so only 1 goes.
  const Case cases[] = {
      {{5}, 10, {5}},
      {{1, 2, 3, 4}, 2, {2, 3, 4}},
      {{1, 5, 2, 6}, 3, {5, 2, 6}},  // out of order: the scan stops at the first kept step
      {{3, 3, 3}, 0, {3, 3, 3}},
  };
  for (const auto& c : cases) {
    auto b = buffer_at(c.steps);
    b.prune(Duration::from_secs(c.max_age));
    EXPECT_EQ(secs_of(b), c.kept);
  }
}

TEST(RingBuffer, GuardedPrune) {
  struct Case {
    std::uint64_t lookahead, protected_time;
    V kept;
  };
  // Each expected list holds the steps at or after the earlier of protected_time and
  // last−lookahead: min(4, 10−2)=4, min(9, 8)=8, min(20, 10)=10.
  const Case cases[] = {
      {2, 4, {4, 5, 6, 7, 8, 9, 10}},
      {2, 9, {8, 9, 10}},
      {0, 20, {10}},
  };
  for (const auto& c : cases) {
    auto b = buffer_at({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    guarded_prune(b, Duration::from_secs(c.lookahead), Duration::from_secs(c.protected_time));
    EXPECT_EQ(secs_of(b), c.kept);
  }
  RingBuffer<bool> empty;
  guarded_prune(empty, Duration::zero(), Duration::zero());
  EXPECT_TRUE(empty.empty());
}

TEST(RingBuffer, SearchInsertReplaceAndBounds) {
  RingBuffer<double> empty;
  // An empty buffer reports not found at insertion index 0.
  auto r = empty.search(Duration::from_secs(3));
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.index, 0u);

  auto b = buffer_at({1, 3, 5});
  r = b.search(Duration::from_secs(3));
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.index, 1u);
  // A missing time gives the index where it would be inserted: 4 goes before 5 at index 2, and 9
  // goes past the end at index 3.
  r = b.search(Duration::from_secs(4));
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.index, 2u);
  r = b.search(Duration::from_secs(9));
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.index, 3u);

  b.insert(2, {Name::output(), 4.0, Duration::from_secs(4)});
  // replace overwrites the whole step at index 0; the timestamp is still 1 and only the value
  // changes, as the checks below confirm.
  b.replace(0, {Name::output(), 10.0, Duration::from_secs(1)});
  EXPECT_EQ(secs_of(b), (V{1, 3, 4, 5}));
  EXPECT_EQ(b[0].value, 10.0);
  // at() must throw with exactly this message; FAIL only runs if no exception was thrown.
  try {
    (void)b.at(4);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Out of bounds access");
  }
  // pop_front yields the removed step, and front and back then show the new ends.
  EXPECT_EQ(b.pop_front()->timestamp.secs, 1u);
  EXPECT_EQ(b.front()->timestamp.secs, 3u);
  EXPECT_EQ(b.back()->timestamp.secs, 5u);
}

TEST(RingBuffer, AgreesWithADequeAcrossWrapAround) {
  // Random pushes, pops, inserts and prunes against a plain deque model.
  RingBuffer<double> b;
  std::deque<std::uint64_t> model;
  std::uint64_t next = 0;
  Lcg rand{12345};
  for (int i = 0; i < 5000; ++i) {
    // On an empty model, ops 5 and 6 fall through to the insert branch and op 8 does nothing; op 9
    // never does anything.
    const auto op = rand() % 10;
    if (op < 5) {
      b.push_back({Name::output(), 0.0, Duration::from_secs(++next)});
      model.push_back(next);
    } else if (op < 7 && !model.empty()) {
      b.pop_front();
      model.pop_front();
    } else if (op < 8) {
      const std::size_t at = model.empty() ? 0 : rand() % (model.size() + 1);
      // The inserted timestamp repeats the last pushed one, so positions ignore timestamp order
      // and duplicates are allowed.
      b.insert(at, {Name::output(), 0.0, Duration::from_secs(next)});
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
    } else if (op < 9 && !model.empty()) {
      b.pop_back();
      model.pop_back();
    }
    ASSERT_EQ(b.size(), model.size());
    for (std::size_t j = 0; j < model.size(); ++j) ASSERT_EQ(b[j].timestamp.secs, model[j]);
    // Iterator distance must match size even after the storage wraps around.
    ASSERT_EQ(static_cast<std::size_t>(b.end() - b.begin()), model.size());
  }
}

TEST(CircularQueue, AtChecksTheIndex) {
  CircularQueue<int> q;
  EXPECT_THROW((void)q.at(0), InternalError);
  for (int i = 0; i < 20; ++i) q.push_back(i);  // grows twice
  q.pop_front(5);
  // After 5 pops, 15 elements remain, holding 5..19, so index 14 is 19 and 15 is out of range.
  EXPECT_EQ(q.at(14), 19);
  try {
    (void)q.at(15);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "Out of bounds access");
  }
}

TEST(SortedTimes, AgreesWithAnOrderedSet) {
  // Mostly ascending inserts with some earlier and repeated ones, front removals, against std::set.
  Lcg rand{777};
  SortedTimes times;
  std::set<std::uint64_t> model;
  auto insert = [&](std::uint64_t t) {
    // Computed before inserting: insert must return true exactly when t is not below the largest
    // time held, ties included.
    const bool latest = model.empty() || *model.rbegin() <= t;
    EXPECT_EQ(times.insert(Duration::from_secs(t)), latest) << t;
    model.insert(t);
  };
  // newest advances by 0 or 1 each round, so the same time is often inserted again.
  for (std::uint64_t newest = 0; newest < 3000; newest += rand() % 2) {
    switch (rand() % 5) {
      case 0:
      case 1: insert(newest); break;
      case 2: insert(newest > 5 ? newest - rand() % 6 : 0); break;
      case 3:
        if (!model.empty()) {
          times.pop_front();
          model.erase(model.begin());
        }
        break;
      default: {
        const std::uint64_t cut = newest > 4 ? newest - rand() % 5 : 0;
        // Times strictly below cut are removed, matching the model's erase up to lower_bound.
        times.erase_before(Duration::from_secs(cut));
        model.erase(model.begin(), model.lower_bound(cut));
      }
    }
    ASSERT_TRUE(std::equal(times.begin(), times.end(), model.begin(), model.end(),
                           [](Duration d, std::uint64_t t) { return d == Duration::from_secs(t); }));
    // Probes range up to newest+1, so absent times past the end are covered too.
    const std::uint64_t probe = rand() % (newest + 2);
    EXPECT_EQ(times.contains(Duration::from_secs(probe)), model.contains(probe));
    EXPECT_EQ(times.lower_bound(Duration::from_secs(probe)),
              static_cast<std::size_t>(std::distance(model.begin(), model.lower_bound(probe))));
  }
}

TEST(CircularQueue, BothInsertsAtEveryPositionAgreeWithADeque) {
  // Every insertion index of queues of every fill level of a capacity, full ones included (the insertion
  // grows them), with the front at every slot (wrapped around), for insert (the later elements move) and
  // insert_shifting_front (the earlier ones move).
  int next = 0;
  for (bool shifting_front : {false, true}) {
    for (std::size_t size = 0; size <= 16; ++size) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t at = 0; at <= size; ++at) {
          SCOPED_TRACE(std::to_string(shifting_front) + " " + std::to_string(size) + " " + std::to_string(offset) +
                       " " + std::to_string(at));
          CircularQueue<int> q;
          std::deque<int> model;
          // Filling and then emptying fixes the capacity at 16 before the front is moved.
          for (std::size_t k = 0; k < 16; ++k) q.push_back(-1);  // capacity 16
          q.pop_front(16);
          for (std::size_t k = 0; k < offset; ++k) {  // the front at slot `offset`
            q.push_back(-1);
            q.pop_front();
          }
          for (std::size_t k = 0; k < size; ++k) {
            q.push_back(++next);
            model.push_back(next);
          }
          if (shifting_front) q.insert_shifting_front(at, ++next);
          else q.insert(at, ++next);
          model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
          q.push_back(++next);  // the queue goes on from its new front and size
          model.push_back(next);
          ASSERT_EQ(q.size(), model.size());
          for (std::size_t k = 0; k < model.size(); ++k) ASSERT_EQ(q[k], model[k]) << k;
        }
      }
    }
  }
}
