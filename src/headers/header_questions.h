#pragma once
// The methods of the calling object that the sender and origin analysis
// asks, so that whatever caches stand behind them (those of eval_spf above
// all) serve the analysis as they serve a call from outside. DNSClass
// implements it over itself; tests put a fake in its place.

#include <string>

#include "kalvora/variant.h"

namespace kalvora::headers {

class HeaderQuestions {
 public:
  virtual ~HeaderQuestions() = default;
  /// The dotted quads of a header section.
  virtual Variant return_IP_array(const std::string& searchtext) = 0;
  /// The e-mail address of a header field.
  virtual std::string get_headermail(const std::string& headerblock,
                                     const std::string& ValueName) = 0;
  /// The full SPF verdict for a sender and a connecting address.
  virtual bool eval_spf(const std::string& domain, const std::string& ipnumber,
                        const std::string& default_spf, const std::string& alt_spf,
                        const std::string& action) = 0;
};

}  // namespace kalvora::headers
