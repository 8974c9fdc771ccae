#pragma once
// Names for parameterised cases. Without them GoogleTest numbers the cases
// and prints a parameter it cannot show as its raw bytes, different in every
// build. ctest takes GoogleTest's own names (kalvora_add_test asks for them),
// so `ctest -R NAME` and `--gtest_filter` agree. Pass one of these as the
// name generator of INSTANTIATE_TEST_SUITE_P:
//
//   kalvora::test::CaseName()        a case struct's `label` member, or
//                                    else its `name`
//   kalvora::test::PrintedName()     the parameter as GoogleTest prints it (a
//                                    text, a number)
//   kalvora::test::named_by(F)       what F makes of the parameter (a field,
//                                    or a few joined)
//
// Each name keeps letters and digits, with "_" for any run of other
// characters, at most 60 characters; a name that comes twice gets "_2",
// "_3", ... in the order of the cases.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kalvora::test {

/// `text` as a test name: letters and digits, other runs as one "_".
inline std::string identifier(std::string_view text) {
  constexpr std::size_t longest = 60;
  std::string name;
  bool pending_gap = false;
  for (const char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      pending_gap = !name.empty();
      continue;
    }
    if (pending_gap) name += '_';
    pending_gap = false;
    name += c;
    if (name.size() >= longest) break;
  }
  return name.empty() ? "empty" : name;
}

/// Names made unique in the order of the cases, among those of one `Tag`
/// (one instantiation's, or several's, which only adds suffixes).
template <typename Tag>
std::string unique_name(std::size_t index, const std::string& wanted) {
  static std::map<std::pair<std::size_t, std::string>, std::string> given;
  static std::set<std::string> taken;
  const auto key = std::make_pair(index, wanted);
  if (const auto found = given.find(key); found != given.end()) return found->second;
  std::string name = wanted;
  for (int copy = 2; taken.count(name) != 0; ++copy) name = wanted + "_" + std::to_string(copy);
  taken.insert(name);
  given.emplace(key, name);
  return name;
}

template <typename Case>
concept LabelledCase = requires(const Case& c) { std::string_view(c.label); };
template <typename Case>
concept NamedCase = LabelledCase<Case> || requires(const Case& c) { std::string_view(c.name); };

/// A case's own name: its `label`, else its `name`.
template <NamedCase Case>
std::string_view case_name(const Case& c) {
  if constexpr (LabelledCase<Case>) {
    return c.label;
  } else {
    return c.name;
  }
}

/// What GoogleTest prints of a named case in its messages.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* out) {
  *out << case_name(c);
}

/// Each case is called by its `label`, or else its `name`.
struct CaseName {
  template <NamedCase Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return unique_name<Case>(info.index, identifier(case_name(info.param)));
  }
};

/// Each case is called by its parameter as GoogleTest prints it.
struct PrintedName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return unique_name<PrintedName>(info.index, identifier(::testing::PrintToString(info.param)));
  }
};

/// Each case is called by what `describe` makes of it (a std::string or a
/// text it converts to).
template <typename Describe>
struct NamedBy {
  Describe describe;
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return unique_name<Describe>(info.index, identifier(std::string(describe(info.param))));
  }
};

template <typename Describe>
NamedBy<Describe> named_by(Describe describe) {
  return NamedBy<Describe>{describe};
}

}  // namespace kalvora::test
