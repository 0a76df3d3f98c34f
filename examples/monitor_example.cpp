// Monitors "the temperature stays below 80 for the next 2 seconds" over a stream of samples: parses the
// formula text, builds a monitor with robustness (double) verdicts, feeds one sample per second and prints
// each verdict as soon as the data decides it, two seconds after the time point it is about.
#include <iostream>
#include <utility>
#include <variant>

#include <tavrel/monitor.hpp>
#include <tavrel/parser.hpp>

int main() {
  using namespace tavrel;

  ParseResult parsed = parse_stl("G[0, 2](temp < 80)");
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    std::cerr << error->to_string() << "\n";
    return 1;
  }
  // The verdict type goes with the semantics: bool for DelayedQualitative and EagerQualitative, double
  // for DelayedQuantitative, RobustnessInterval for Semantics::RobustnessInterval.
  BuildResult<double> built = StlMonitor<double>::builder()
                                  .formula(std::move(std::get<FormulaPtr>(parsed)))
                                  .semantics(Semantics::DelayedQuantitative)
                                  .algorithm(Algorithm::Incremental)
                                  .build();
  if (!built.ok()) {
    std::cerr << built.error << "\n";
    return 1;
  }
  StlMonitor<double>& monitor = *built.monitor;
  std::cout << monitor.to_string();

  const Name temp("temp");
  const double samples[] = {70, 75, 82, 78, 72, 71, 74};
  try {
    for (int second = 0; second < 7; ++second) {
      MonitorOutput<double> out = monitor.process_step({temp, samples[second], Duration::from_secs(second)});
      for (const Step<double>& verdict : out.verdicts()) {  // the verdicts that became due, in time order
        const double robustness = verdict.value;
        std::cout << "at " << second << " s: t = " << number_to_string(verdict.timestamp.as_secs_f64())
                  << " s has robustness " << number_to_string(robustness)
                  << (robustness > 0 ? " (holds)\n" : " (violated)\n");
      }
    }
  } catch (const InternalError& e) {  // a violated invariant (a duration overflow, a missing variable)
    std::cerr << "internal error: " << e.what() << "\n";
    return 1;
  }
}
