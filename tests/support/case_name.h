#pragma once
// Names for parameterised cases. Without them GoogleTest numbers the cases
// and ctest names each by the raw bytes of its parameter, different in every
// build. A case struct with a `name` member (letters, digits and "_") gets
// that name in both: pass `CaseName()` as the name generator of
// INSTANTIATE_TEST_SUITE_P, and bring PrintTo into the struct's namespace
// with `using kalvora::test::PrintTo;`.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace kalvora::test {

template <typename Case>
concept NamedCase = requires(const Case& c) { std::string_view(c.name); };

/// What GoogleTest prints of a parameter, and ctest puts in the test name.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* out) {
  *out << std::string_view(c.name);
}

/// The name generator: each case is called by its `name`.
struct CaseName {
  template <NamedCase Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(std::string_view(info.param.name));
  }
};

}  // namespace kalvora::test
