#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tavrel/synchronizer.hpp>

using namespace tavrel;

namespace {

const double inf = std::numeric_limits<double>::infinity();
using S = SynchronizationStrategy;

Step<double> step(const char* sig, double t, double v) { return {Name(sig), v, Duration::from_secs_f64(t)}; }

// One evaluate call: what it queues (drained right away, as the monitor does) and what it warns.
struct Call {
  Step<double> input;
  std::vector<Step<double>> queued;
  std::vector<double> timeline;  // seconds
  std::string warning = "";
};

std::vector<Step<double>> drain(Synchronizer& sync) {
  std::vector<Step<double>> out;
  while (sync.has_pending()) out.push_back(sync.pop_front());
  return out;
}

void expect_same_steps(const std::vector<Step<double>>& got, const std::vector<Step<double>>& want) {
  ASSERT_EQ(got.size(), want.size()) << to_debug_string(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].signal, want[i].signal) << i;
    EXPECT_EQ(got[i].timestamp, want[i].timestamp) << i;
    EXPECT_TRUE(ValueTraits<double>::equals(got[i].value, want[i].value))
        << i << ": " << got[i].value << " vs " << want[i].value;
  }
}

// The signals a formula over A and B reads.
const SignalSet kAB = {Name("A"), Name("B")};

void run(S strategy, const std::vector<Call>& calls, const SignalSet& read = kAB) {
  Synchronizer sync(strategy, read);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    testing::internal::CaptureStderr();
    sync.evaluate(calls[i].input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), calls[i].warning);
    expect_same_steps(drain(sync), calls[i].queued);
    std::vector<Duration> want;
    for (double t : calls[i].timeline) want.push_back(Duration::from_secs_f64(t));
    const SortedTimes timeline = sync.timeline();
    EXPECT_EQ(std::vector<Duration>(timeline.begin(), timeline.end()), want);
  }
}

const std::string warn_a3 =
    "Warning: Ignoring step for signal 'A' at 3s. Timestamp must be strictly increasing (last: 3s).\n";

}  // namespace

TEST(Synchronizer, DebugNames) {
  EXPECT_EQ(to_debug_string(S::None), "None");
  EXPECT_EQ(to_debug_string(S::ZeroOrderHold), "ZeroOrderHold");
  EXPECT_EQ(to_debug_string(S::Linear), "Linear");
}

TEST(Synchronizer, TwoSignalsZeroOrderHold) {
  run(S::ZeroOrderHold, {
                            {step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
                            {step("B", 2, 10.0), {step("B", 2, 10.0)}, {1, 2}},
                            {step("A", 3, 3.0), {step("A", 2, 1.0), step("A", 3, 3.0)}, {2, 3}},
                            {step("B", 4, 20.0), {step("B", 3, 10.0), step("B", 4, 20.0)}, {3, 4}},
                            {step("A", 3, 5.0), {}, {3, 4}, warn_a3},
                            {step("A", 6, 0.0), {step("A", 4, 3.0), step("A", 6, 0.0)}, {4, 6}},
                        });
}

TEST(Synchronizer, TwoSignalsLinear) {
  run(S::Linear, {
                     {step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
                     {step("B", 2, 10.0), {step("B", 2, 10.0)}, {1, 2}},
                     {step("A", 3, 3.0), {step("A", 2, 2.0), step("A", 3, 3.0)}, {2, 3}},
                     {step("B", 4, 20.0), {step("B", 3, 15.0), step("B", 4, 20.0)}, {3, 4}},
                     {step("A", 3, 5.0), {}, {3, 4}, warn_a3},
                     {step("A", 6, 0.0), {step("A", 4, 2.0), step("A", 6, 0.0)}, {4, 6}},
                 });
}

TEST(Synchronizer, NoneQueuesEachAcceptedStepAlone) {
  run(S::None, {
                   {step("A", 1, 1.0), {step("A", 1, 1.0)}, {}},
                   {step("B", 2, 10.0), {step("B", 2, 10.0)}, {}},
                   {step("A", 3, 3.0), {step("A", 3, 3.0)}, {}},
                   {step("B", 4, 20.0), {step("B", 4, 20.0)}, {}},
                   {step("A", 3, 5.0), {}, {}, warn_a3},
                   {step("A", 6, 0.0), {step("A", 6, 0.0)}, {}},
               });
}

TEST(Synchronizer, RejectionLeavesStateAlone) {
  const std::string warn_b =
      "Warning: Ignoring step for signal 'B' at 1.5s. Timestamp must be strictly increasing (last: 2s).\n";
  for (S strategy : {S::None, S::ZeroOrderHold, S::Linear}) {
    SCOPED_TRACE(to_debug_string(strategy));
    Synchronizer sync(strategy, kAB);
    sync.evaluate(step("A", 1, 1.0));
    sync.evaluate(step("B", 2, 2.0));
    drain(sync);
    const auto timeline = sync.timeline();
    testing::internal::CaptureStderr();
    sync.evaluate(step("B", 1.5, 9.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warn_b);
    EXPECT_FALSE(sync.has_pending());
    EXPECT_EQ(sync.timeline(), timeline);
    EXPECT_EQ(sync.last_step(Name("B"))->value, 2.0);
  }
}

TEST(Synchronizer, EdgeCases) {
  struct Case {
    const char* name;
    S strategy;
    std::vector<Call> calls;
  } cases[] = {
      // Equal timestamps: the repeat of A is rejected; B at the same time adds nothing to the timeline.
      {"equal timestamps",
       S::ZeroOrderHold,
       {{step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
        {step("A", 1, 2.0),
         {},
         {1},
         "Warning: Ignoring step for signal 'A' at 1s. Timestamp must be strictly increasing (last: 1s).\n"},
        {step("B", 1, 3.0), {step("B", 1, 3.0)}, {1}},
        {step("A", 2, 4.0), {step("A", 2, 4.0)}, {1, 2}},
        {step("B", 2, 5.0), {step("B", 2, 5.0)}, {2}}}},
      // B starts late: its step at 1.5 s enters the stream after A's at 3 s. Until B appears A's time
      // points stay, and B gets its values at 2 and 3 s with its next step; none at 1 s, before its first.
      {"late start",
       S::ZeroOrderHold,
       {{step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {1, 2}},
        {step("A", 3, 3.0), {step("A", 3, 3.0)}, {1, 2, 3}},
        {step("B", 1.5, 7.0), {step("B", 1.5, 7.0)}, {1.5, 2, 3}},
        {step("B", 4, 8.0), {step("B", 2, 7.0), step("B", 3, 7.0), step("B", 4, 8.0)}, {3, 4}}}},
      {"late start, linear",
       S::Linear,
       {{step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {1, 2}},
        {step("B", 1.5, 0.0), {step("B", 1.5, 0.0)}, {1.5, 2}},
        {step("B", 2.5, 1.0), {step("B", 2, 0.5), step("B", 2.5, 1.0)}, {2, 2.5}}}},
      // A has passed 3 s when B's step at 3 s arrives, so A never gets a value there.
      {"passed time point",
       S::ZeroOrderHold,
       {{step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
        {step("A", 5, 5.0), {step("A", 5, 5.0)}, {1, 5}},
        {step("B", 3, 3.0), {step("B", 3, 3.0)}, {3, 5}},
        {step("A", 7, 7.0), {step("A", 7, 7.0)}, {3, 5, 7}},
        {step("B", 8, 8.0), {step("B", 5, 3.0), step("B", 7, 3.0), step("B", 8, 8.0)}, {7, 8}}}},
      {"linear with equal ends",
       S::Linear,
       {{step("A", 0, 0.1), {step("A", 0, 0.1)}, {0}},
        {step("B", 0.3, 1.0), {step("B", 0.3, 1.0)}, {0, 0.3}},
        {step("B", 0.7, 1.0), {step("B", 0.7, 1.0)}, {0, 0.3, 0.7}},
        {step("A", 1, 0.1), {step("A", 0.3, 0.1), step("A", 0.7, 0.1), step("A", 1, 0.1)}, {0.7, 1}}}},
      // IEEE arithmetic: inf - inf gives NaN, a finite start and an infinite end give inf.
      {"linear with infinite ends",
       S::Linear,
       {{step("A", 1, inf), {step("A", 1, inf)}, {1}},
        {step("B", 1, 0.0), {step("B", 1, 0.0)}, {1}},
        {step("B", 2, 0.0), {step("B", 2, 0.0)}, {1, 2}},
        {step("A", 3, inf), {step("A", 2, std::nan("")), step("A", 3, inf)}, {2, 3}},
        {step("B", 4, inf), {step("B", 3, inf), step("B", 4, inf)}, {3, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.strategy, c.calls);
  }
}

// One signal fed after another: the lagging signal's steps go in just after the front of the time line, in
// front of the leading signal's points, and take their values there; the leading signal later gets the
// lagging one's last point. A read signal that has not started keeps every point, the lagging signal's too.
TEST(Synchronizer, LaggingSignals) {
  const SignalSet kABC = {Name("A"), Name("B"), Name("C")};
  struct Case {
    const char* name;
    S strategy;
    SignalSet read;
    std::vector<Call> calls;
  } cases[] = {
      {"two signals, B lags",
       S::ZeroOrderHold,
       kAB,
       {{step("B", 0, 5.0), {step("B", 0, 5.0)}, {0}},
        {step("A", 1, 1.0), {step("A", 1, 1.0)}, {0, 1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {0, 1, 2}},
        {step("A", 3, 3.0), {step("A", 3, 3.0)}, {0, 1, 2, 3}},
        {step("B", 0.5, 6.0), {step("B", 0.5, 6.0)}, {0.5, 1, 2, 3}},
        {step("B", 1.5, 7.0), {step("B", 1, 6.0), step("B", 1.5, 7.0)}, {1.5, 2, 3}},
        {step("B", 2.5, 8.0), {step("B", 2, 7.0), step("B", 2.5, 8.0)}, {2.5, 3}},
        {step("B", 3.5, 9.0), {step("B", 3, 8.0), step("B", 3.5, 9.0)}, {3, 3.5}},
        {step("A", 4, 4.0), {step("A", 3.5, 3.0), step("A", 4, 4.0)}, {3.5, 4}}}},
      {"two signals, B lags, linear",
       S::Linear,
       kAB,
       {{step("B", 0, 5.0), {step("B", 0, 5.0)}, {0}},
        {step("A", 1, 1.0), {step("A", 1, 1.0)}, {0, 1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {0, 1, 2}},
        {step("A", 3, 3.0), {step("A", 3, 3.0)}, {0, 1, 2, 3}},
        {step("B", 0.5, 6.0), {step("B", 0.5, 6.0)}, {0.5, 1, 2, 3}},
        {step("B", 1.5, 7.0), {step("B", 1, 6.5), step("B", 1.5, 7.0)}, {1.5, 2, 3}},
        {step("B", 2.5, 8.0), {step("B", 2, 7.5), step("B", 2.5, 8.0)}, {2.5, 3}},
        {step("B", 3.5, 9.0), {step("B", 3, 8.5), step("B", 3.5, 9.0)}, {3, 3.5}},
        {step("A", 4, 4.0), {step("A", 3.5, 3.5), step("A", 4, 4.0)}, {3.5, 4}}}},
      // B and C lag together behind A: each takes the other's points and A's.
      {"three signals, B and C lag",
       S::ZeroOrderHold,
       kABC,
       {{step("B", 0, 1.0), {step("B", 0, 1.0)}, {0}},
        {step("C", 0, 2.0), {step("C", 0, 2.0)}, {0}},
        {step("A", 1, 1.0), {step("A", 1, 1.0)}, {0, 1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {0, 1, 2}},
        {step("A", 3, 3.0), {step("A", 3, 3.0)}, {0, 1, 2, 3}},
        {step("B", 0.5, 3.0), {step("B", 0.5, 3.0)}, {0, 0.5, 1, 2, 3}},
        {step("C", 0.75, 4.0), {step("C", 0.5, 2.0), step("C", 0.75, 4.0)}, {0.5, 0.75, 1, 2, 3}},
        {step("B", 1.5, 5.0), {step("B", 0.75, 3.0), step("B", 1, 3.0), step("B", 1.5, 5.0)}, {0.75, 1, 1.5, 2, 3}},
        {step("C", 2.5, 6.0),
         {step("C", 1, 4.0), step("C", 1.5, 4.0), step("C", 2, 4.0), step("C", 2.5, 6.0)},
         {1.5, 2, 2.5, 3}},
        {step("B", 3.5, 7.0), {step("B", 2, 5.0), step("B", 2.5, 5.0), step("B", 3, 5.0), step("B", 3.5, 7.0)}, {2.5, 3, 3.5}},
        {step("C", 4, 8.0), {step("C", 3, 6.0), step("C", 3.5, 6.0), step("C", 4, 8.0)}, {3, 3.5, 4}},
        {step("A", 5, 5.0), {step("A", 3.5, 3.0), step("A", 4, 3.0), step("A", 5, 5.0)}, {3.5, 4, 5}}}},
      {"three signals, B and C lag, linear",
       S::Linear,
       kABC,
       {{step("B", 0, 0.0), {step("B", 0, 0.0)}, {0}},
        {step("C", 0, 0.0), {step("C", 0, 0.0)}, {0}},
        {step("A", 1, 1.0), {step("A", 1, 1.0)}, {0, 1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {0, 1, 2}},
        {step("B", 0.5, 1.0), {step("B", 0.5, 1.0)}, {0, 0.5, 1, 2}},
        {step("C", 1.5, 3.0), {step("C", 0.5, 1.0), step("C", 1, 2.0), step("C", 1.5, 3.0)}, {0.5, 1, 1.5, 2}},
        {step("B", 2.5, 5.0), {step("B", 1, 2.0), step("B", 1.5, 3.0), step("B", 2, 4.0), step("B", 2.5, 5.0)}, {1.5, 2, 2.5}},
        {step("A", 3, 3.0), {step("A", 2.5, 2.5), step("A", 3, 3.0)}, {1.5, 2, 2.5, 3}},
        {step("C", 3.5, 5.0), {step("C", 2, 3.5), step("C", 2.5, 4.0), step("C", 3, 4.5), step("C", 3.5, 5.0)}, {2.5, 3, 3.5}}}},
      // C has not started: nothing is pruned, B's lagging points stay among A's, and C gets them all.
      {"three signals, B lags, C not started",
       S::ZeroOrderHold,
       kABC,
       {{step("B", 0, 1.0), {step("B", 0, 1.0)}, {0}},
        {step("A", 1, 1.0), {step("A", 1, 1.0)}, {0, 1}},
        {step("A", 2, 2.0), {step("A", 2, 2.0)}, {0, 1, 2}},
        {step("A", 3, 3.0), {step("A", 3, 3.0)}, {0, 1, 2, 3}},
        {step("B", 0.5, 2.0), {step("B", 0.5, 2.0)}, {0, 0.5, 1, 2, 3}},
        {step("B", 1.5, 3.0), {step("B", 1, 2.0), step("B", 1.5, 3.0)}, {0, 0.5, 1, 1.5, 2, 3}},
        {step("B", 2.5, 4.0), {step("B", 2, 3.0), step("B", 2.5, 4.0)}, {0, 0.5, 1, 1.5, 2, 2.5, 3}},
        {step("C", 1.25, 9.0), {step("C", 1.25, 9.0)}, {1.25, 1.5, 2, 2.5, 3}},
        {step("C", 4, 8.0),
         {step("C", 1.5, 9.0), step("C", 2, 9.0), step("C", 2.5, 9.0), step("C", 3, 9.0), step("C", 4, 8.0)},
         {2.5, 3, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.strategy, c.calls, c.read);
  }
}

// C is not read: each of its steps is tested against its own last one and queued alone; it adds no time
// point, gets none, and holds nothing back. B is read and not started, so A's time points stay.
TEST(Synchronizer, UnreadSignalsPassAlone) {
  const std::string warn_c =
      "Warning: Ignoring step for signal 'C' at 1s. Timestamp must be strictly increasing (last: 2s).\n";
  for (S strategy : {S::ZeroOrderHold, S::Linear}) {
    SCOPED_TRACE(to_debug_string(strategy));
    run(strategy, {
                      {step("A", 1, 1.0), {step("A", 1, 1.0)}, {1}},
                      {step("C", 2, 5.0), {step("C", 2, 5.0)}, {1}},
                      {step("A", 3, 3.0), {step("A", 3, 3.0)}, {1, 3}},
                      {step("C", 1, 6.0), {}, {1, 3}, warn_c},
                      {step("C", 2.5, 7.0), {step("C", 2.5, 7.0)}, {1, 3}},
                      {step("B", 2, 8.0), {step("B", 2, 8.0)}, {2, 3}},
                      {step("C", 9, 9.0), {step("C", 9, 9.0)}, {2, 3}},
                      {step("B", 4, 8.0), {step("B", 3, 8.0), step("B", 4, 8.0)}, {3, 4}},
                  });
  }
}

TEST(Synchronizer, ReadSignalThatHasNotStartedHasNoLastStep) {
  Synchronizer sync(S::ZeroOrderHold, kAB);
  EXPECT_FALSE(sync.last_step(Name("B")).has_value());
  sync.evaluate(step("B", 0, 2.0));
  EXPECT_EQ(sync.last_step(Name("B"))->value, 2.0);
  EXPECT_FALSE(sync.last_step(Name("C")).has_value());
}

TEST(Synchronizer, LinearAtTimesThatShareOneFloat) {
  // Far from zero neighbouring nanoseconds convert to one float: the span is 0.0 and the earlier value
  // holds instead of 0/0.
  const Duration base = Duration::from_secs(std::uint64_t{1} << 53);
  auto at = [&](const char* sig, std::uint64_t nanos, double v) {
    return Step<double>{Name(sig), v, Duration::make(base.secs, nanos)};
  };
  Synchronizer sync(S::Linear, kAB);
  sync.evaluate(at("A", 1, 1.0));
  sync.evaluate(at("B", 2, 5.0));
  drain(sync);
  sync.evaluate(at("A", 3, 9.0));
  expect_same_steps(drain(sync), {at("A", 2, 1.0), at("A", 3, 9.0)});
}

TEST(Synchronizer, PopFromEmptyQueueIsAnInternalError) {
  Synchronizer sync(S::None, kAB);
  EXPECT_THROW(sync.pop_front(), InternalError);
}

namespace {

// The synchroniser as its definition reads: an ordered set of time points, the last step of each signal,
// and pruning to the smallest last time of the read signals once each of them has started.
struct DefinitionalSynchronizer {
  S strategy;
  SignalSet read;
  std::map<std::string, Step<double>> last;
  std::set<Duration> timeline;

  std::vector<Step<double>> evaluate(const Step<double>& s) {
    const auto p = last.find(s.signal.str());
    if (p != last.end() && !(p->second.timestamp < s.timestamp)) return {};
    if (!read.contains(s.signal)) {
      last.insert_or_assign(s.signal.str(), s);
      return {s};
    }
    std::vector<Step<double>> out;
    timeline.insert(s.timestamp);
    if (p != last.end()) {
      const Step<double> prev = p->second;
      for (Duration t : timeline) {
        if (!(prev.timestamp < t && t < s.timestamp)) continue;
        double v = prev.value;
        if (strategy == S::Linear) {
          const double den = s.timestamp.as_secs_f64() - prev.timestamp.as_secs_f64();
          const double frac = den == 0.0 ? 0.0 : (t.as_secs_f64() - prev.timestamp.as_secs_f64()) / den;
          v = prev.value + (s.value - prev.value) * frac;
        }
        out.push_back({s.signal, v, t});
      }
    }
    last.insert_or_assign(s.signal.str(), s);
    out.push_back(s);
    std::optional<Duration> oldest;
    for (Name r : read) {
      const auto it = last.find(r.str());
      if (it == last.end()) return out;  // a read signal has not started: every time point stays
      if (!oldest || it->second.timestamp < *oldest) oldest = it->second.timestamp;
    }
    timeline.erase(timeline.begin(), timeline.lower_bound(*oldest));
    return out;
  }
};

}  // namespace

// Random interleavings of three read signals and an unread one: late starts, lagging signals, equal and
// repeated timestamps. Every call queues what the definition gives and leaves the same time line. In every
// other run the signals come in bursts of up to 16 steps each, so that one runs far ahead of the others
// and the lagging ones' steps go in among its many points, near the front of the time line and further
// in, while a signal has not started too.
TEST(Synchronizer, AgreesWithItsDefinitionOnRandomStreams) {
  const SignalSet read = {Name("A"), Name("B"), Name("C")};
  const char* names[] = {"A", "B", "C", "U"};
  std::mt19937 rng(7);
  for (S strategy : {S::ZeroOrderHold, S::Linear}) {
    for (int run = 0; run < 300; ++run) {
      SCOPED_TRACE(to_debug_string(strategy) + " run " + std::to_string(run));
      const bool bursts = run % 2 == 1;
      Synchronizer sync(strategy, read);
      DefinitionalSynchronizer reference{strategy, read, {}, {}};
      std::map<std::string, double> next_time;
      for (const char* n : names) next_time[n] = 0.25 * static_cast<double>(rng() % 12);
      testing::internal::CaptureStderr();
      const char* signal = names[0];
      int burst = 0;  // steps left of signal's burst
      for (int i = 0; i < (bursts ? 80 : 40); ++i) {
        if (burst == 0) {
          signal = names[rng() % 4];
          burst = bursts ? 1 + static_cast<int>(rng() % 16) : 1;
        }
        --burst;
        const Step<double> s = step(signal, next_time[signal], static_cast<double>(rng() % 7) - 3.0);
        next_time[signal] += 0.25 * static_cast<double>(rng() % 4);  // 0: the next one is rejected
        sync.evaluate(s);
        expect_same_steps(drain(sync), reference.evaluate(s));
        const SortedTimes timeline = sync.timeline();
        ASSERT_EQ(std::vector<Duration>(timeline.begin(), timeline.end()),
                  std::vector<Duration>(reference.timeline.begin(), reference.timeline.end()))
            << "after step " << i;
      }
      testing::internal::GetCapturedStderr();
    }
  }
}
