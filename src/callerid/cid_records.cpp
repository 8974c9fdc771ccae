#include "callerid/cid_records.h"

#include "text/text_rules.h"

namespace kalvora::callerid {

std::string cid_query_name(const std::string& ms_Domain) {
  std::string domain = text::normalise_domain(ms_Domain);
  if (domain.compare(0, 3, "_ep") == 0) return domain;
  return "_ep." + domain;
}

}  // namespace kalvora::callerid
