// Fuzz target for DKIM tag lists (DKIM-Signature values and key records):
// whatever the text, every tag read lies inside it where its offsets say,
// with a valid name given once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dkim/dkim_tags.h"
#include "fuzz_input.h"

using kalvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto tags = kalvora::dkim::parse_tag_list(text);
  if (!tags) return 0;
  require(!tags->empty() && tags->size() <= kalvora::dkim::max_tags, "a list holds 1 to max_tags tags");
  std::size_t previous_end = 0;
  for (const kalvora::dkim::Tag& tag : *tags) {
    require(!tag.name.empty() && tag.name.front() != '_', "a tag name starts with a letter");
    require(tag.after_equals <= tag.spec_end && tag.spec_end <= text.size(), "offsets lie in the text");
    require(tag.after_equals > previous_end || previous_end == 0, "tags come in order");
    require(text[tag.after_equals - 1] == '=', "after_equals follows the equals sign");
    require(tag.spec_end == text.size() || text[tag.spec_end] == ';', "a tag-spec ends at a semicolon");
    std::string_view spec(text.data() + tag.after_equals, tag.spec_end - tag.after_equals);
    require(spec.find(tag.value) != std::string_view::npos, "the value lies in its tag-spec");
    require(tag.value.find(';') == std::string_view::npos, "no value holds a semicolon");
    require(kalvora::dkim::find_tag(*tags, tag.name) == &tag, "every name is given once");
    previous_end = tag.spec_end;
  }
  return 0;
}
