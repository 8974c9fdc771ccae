// Fuzz target for the RFC 7208 macro language: the first byte picks the
// place (domain-spec or explanation) and the client's family, the rest is
// the macro string. Syntax check and expansion must agree, the %{p} value
// is asked at most once per macro, and the result stays bounded by the
// input: no macro can multiply it without limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "netutil/ip_address.h"
#include "spf/spf_macro_language.h"

using kalvora::fuzz::require;
using kalvora::spf::MacroPlace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto place = (input[0] & 1) != 0 ? MacroPlace::explanation : MacroPlace::domain_spec;
  bool v6 = (input[0] & 2) != 0;
  input.remove_prefix(1);

  kalvora::spf::MacroValues values;
  values.client = *kalvora::netutil::parse_ip(v6 ? "2001:db8::cb01" : "192.0.2.3");
  values.sender = "strong-bad@email.example.com";
  values.local_part = "strong-bad";
  values.sender_domain = "email.example.com";
  values.domain = "email.example.com";
  values.helo = "mx.example.org";
  values.receiver = "checker.example.net";
  values.timestamp = 1234567890;
  std::size_t asked = 0;
  values.validated_name = [&asked] {
    ++asked;
    return std::string("mail.example.net");
  };

  bool well_formed = kalvora::spf::is_macro_string(input, place);
  auto expanded = kalvora::spf::expand_macro_string(input, place, values);
  // A domain-spec is expanded whenever it is well formed, whatever the
  // length (the name is cut from the left); an explanation may be refused
  // past 16 KiB, which takes at least 256 bytes of input (see below).
  if (place == MacroPlace::domain_spec) {
    require(well_formed == expanded.has_value(), "the check and the expansion agree");
  } else {
    require(!expanded || well_formed, "only a well-formed explanation expands");
    require(expanded || !well_formed || 64 * input.size() + 1 > 16 * 1024,
            "a well-formed explanation is refused only past the expansion bound");
  }
  if (expanded) {
    // The longest value (the nibbles of an IPv6 address, URL-escaped) is
    // under 200 bytes, and a macro is at least 4 bytes long.
    require(expanded->size() <= 64 * input.size() + 1, "the expansion stays bounded");
    require(asked <= input.size() / 4, "%{p} once per macro at most");
    require(kalvora::spf::truncate_domain(*expanded).size() <= 253, "names are cut to 253");
  }
  return 0;
}
