#pragma once
// The DNS question that DMARC policy discovery asks. The component answers
// it through the resolver's exchange and answer cache; tests put a
// scripted zone in its place.

#include <string>

#include "resolver/rfc_lookups.h"

namespace kalvora::dmarc {

class DmarcQuestions {
 public:
  virtual ~DmarcQuestions() = default;
  /// Every TXT record of the name, each record's strings joined.
  virtual resolver::RecordLookup txt(const std::string& name) = 0;
};

/// The question asked through the resolver's exchange.
class ResolverDmarcQuestions : public DmarcQuestions {
 public:
  resolver::RecordLookup txt(const std::string& name) override { return resolver::find_txt_records(name); }
};

}  // namespace kalvora::dmarc
