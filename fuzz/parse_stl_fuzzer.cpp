// libFuzzer target for the formula parser: any byte string must give a tree or a ParseError (or the
// InternalError of an interval bound too large for a Duration), never a crash, a leak or undefined
// behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tavrel/parser.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tavrel::ParseResult result = tavrel::parse_stl(text);
    if (auto* error = std::get_if<tavrel::ParseError>(&result)) {
      if (error->position > size || error->message.empty()) std::abort();
      (void)error->to_string();
    } else {
      const auto& tree = std::get<tavrel::FormulaPtr>(result);
      if (!tree) std::abort();
      if (tree->clone()->to_string() != tree->to_string()) std::abort();
      (void)tree->get_signal_identifiers();
    }
  } catch (const tavrel::InternalError&) {
    // Interval bounds of 2^64 seconds or more.
  }
  return 0;
}
