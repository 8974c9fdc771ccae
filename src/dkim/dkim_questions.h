#pragma once
// The DNS question that DKIM verification asks: the TXT records of a key's
// name. The component answers it over the resolver's lookups (the exchange,
// the answer cache and the budgets that SPF uses); tests put a scripted
// zone in its place.

#include <string>

#include "resolver/rfc_lookups.h"

namespace kalvora::dkim {

class DkimQuestions {
 public:
  virtual ~DkimQuestions() = default;
  /// Every TXT record of the name, each record's strings joined.
  virtual resolver::RecordLookup txt(const std::string& name) = 0;
};

/// The question asked through the resolver's exchange.
class ResolverDkimQuestions : public DkimQuestions {
 public:
  resolver::RecordLookup txt(const std::string& name) override { return resolver::find_txt_records(name); }
};

}  // namespace kalvora::dkim
