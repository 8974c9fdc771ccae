#pragma once
// The last-query memos of the thirteen pooled questions, one per question,
// kept alike by DNSClass and by each of its workers.

#include <string>

#include "component/host_address_memo.h"
#include "component/memo.h"
#include "kalvora/variant.h"

namespace kalvora::component {

/// The last-query memos of the thirteen pooled questions, kept alike by a
/// worker and by DNSClass.
struct QuestionMemos {
  LastQueryMemo<1, StringArray> get_a_records;
  LastQueryMemo<1, StringArray> get_mxIP_records;
  LastQueryMemo<1, StringArray> get_mx_records;
  LastQueryMemo<1, std::string> get_spf_records;
  LastQueryMemo<1, std::string> get_cid_records;
  LastQueryMemo<1, std::string> PTR_Query;
  LastQueryMemo<1, bool> has_mx;
  /// Keyed by domain, ipnumber and the record text.
  LastQueryMemo<3, bool> check_spf;
  LastQueryMemo<3, bool> check_cid;
  LastQueryMemo<2, std::string> lookup_rbl;
  LastQueryMemo<2, std::string> lookup_rwl;
  HostAddressMemo GetIPAddress;
  LastQueryMemo<1, std::string> MX_Query;
};

}  // namespace kalvora::component
