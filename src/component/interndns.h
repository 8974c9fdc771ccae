#pragma once
// interndns: one of the ten workers behind the pooled methods of DNSClass.
// Each operation consults the worker's own memo (and ring) before it calls
// the module function that does the work.

#include <string>

#include "component/answer_ring.h"
#include "component/question_memos.h"
#include "kalvora/variant.h"

namespace kalvora::component {

struct WorkerCaches {
  QuestionMemos memos;
  PtrRing ptr_ring;
  HasMxRing has_mx_ring;
  /// Shared by lookup_rbl and lookup_rwl.
  ListRing list_ring;
};

class interndns {
 public:
  StringArray get_a_records(const std::string& adomain);
  StringArray get_mxIP_records(const std::string& adomain);
  StringArray get_mx_records(const std::string& adomain);
  std::string get_spf_records(const std::string& ms_Domain);
  std::string get_cid_records(const std::string& ms_Domain);
  std::string PTR_Query(const std::string& ms_IP);
  bool has_mx(const std::string& domain);
  bool check_spf(const std::string& spfstring, const std::string& ipnumber, std::string& domain,
                 const std::string& action);
  bool check_cid(const std::string& cidstring, const std::string& ipnumber,
                 const std::string& domain, const std::string& action);
  std::string lookup_rbl(std::string& remotehost, const std::string& rdbserver);
  std::string lookup_rwl(std::string& remotehost, const std::string& rdbserver);
  std::string GetIPAddress(const std::string& sHost, std::string& serrmsg);
  std::string MX_Query(const std::string& ms_Domain);

  const WorkerCaches& caches() const { return caches_; }

 private:
  WorkerCaches caches_;
};

}  // namespace kalvora::component
