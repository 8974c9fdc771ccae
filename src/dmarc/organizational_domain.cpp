#include "dmarc/organizational_domain.h"

#include <libpsl.h>

#include <memory>

#include "text/text_rules.h"

namespace kalvora::dmarc {
namespace {

struct PslRelease {
  void operator()(psl_ctx_t* context) const { psl_free(context); }
};

// The list the system installed, or libpsl's built-in copy when that file
// cannot be read; loaded once per thread at first use and kept.
const psl_ctx_t* suffix_list() {
  thread_local std::unique_ptr<psl_ctx_t, PslRelease> loaded(psl_latest(nullptr));
  return loaded ? loaded.get() : psl_builtin();
}

}  // namespace

std::string organizational_domain(std::string_view domain) {
  std::string name = text::lower_ascii_text(domain);
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr || name.empty()) return name;
  const char* registrable = psl_registrable_domain(list, name.c_str());
  return registrable != nullptr ? std::string(registrable) : name;
}

bool relaxed_aligned(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && organizational_domain(a) == organizational_domain(b);
}

bool strict_aligned(std::string_view a, std::string_view b) {
  return !a.empty() && text::equal_ignoring_ascii_case(a, b);
}

}  // namespace kalvora::dmarc
