#pragma once
// The lookups of the RFC sender checks: every record of a type (TXT, A,
// AAAA, MX, PTR) through the one exchange, with the outcome told apart as
// the checks need it: records found, a name without records of the type,
// a name that does not exist, or no usable answer (a time-out, a failing
// server). The legacy members beside them keep their own shapes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "resolver/exchange.h"
#include "netutil/ip_address.h"

namespace kalvora::resolver {

enum class LookupOutcome {
  /// At least one record of the type asked.
  found,
  /// The name exists, but holds no record of the type (or the answer only
  /// had records of other types).
  no_data,
  /// The server says that the name does not exist (NXDOMAIN).
  no_such_name,
  /// The name cannot be asked: an empty label, a label of more than 63
  /// characters or more than 255 bytes in all. Nothing was sent.
  invalid_name,
  /// No answer within the time-out, a failed exchange, or an answer in
  /// which the server reports its own failure (SERVFAIL and the like).
  failed,
};

/// The values of a lookup in answer order, with its outcome.
struct RecordLookup {
  LookupOutcome outcome = LookupOutcome::failed;
  std::vector<std::string> values;
};

/// Every TXT record of the answer, each record's strings joined with no
/// separator (RFC 7208 3.3); other record types are passed over.
std::vector<std::string> decode_txt_records(std::span<const std::uint8_t> message,
                                            std::uint16_t answer_count);
/// Every A record of the answer as a dotted quad, in answer order.
std::vector<std::string> decode_a_records(std::span<const std::uint8_t> message,
                                          std::uint16_t answer_count);
/// Every AAAA record (RFC 3596) of the answer in RFC 5952 text, in answer
/// order; records whose data is not 16 bytes are passed over.
std::vector<std::string> decode_aaaa_records(std::span<const std::uint8_t> message,
                                             std::uint16_t answer_count);
/// The exchange names of every MX record of the answer, by preference
/// (ties in answer order); the root name as exchange is kept as "".
std::vector<std::string> decode_mx_exchanges(std::span<const std::uint8_t> message,
                                             std::uint16_t answer_count);
/// The target names of every PTR record of the answer, in answer order.
std::vector<std::string> decode_ptr_targets(std::span<const std::uint8_t> message,
                                            std::uint16_t answer_count);

RecordLookup find_txt_records(const std::string& name);
RecordLookup find_a_records(const std::string& name);
RecordLookup find_aaaa_records(const std::string& name);
RecordLookup find_mx_records(const std::string& name);
/// The address records of each name (AAAA when `v6`, else A), handed to
/// `take` in the order of the names until it returns false. The questions
/// are asked together (ExchangeBatch), so a walk over a mail exchanger's
/// hosts waits about one round trip rather than one per host, and gives
/// the results that asking one after another would give.
void find_address_records_of_each(std::span<const std::string> names, bool v6,
                                  const std::function<bool(const RecordLookup&)>& take);
/// The PTR targets for an address of either family, asked under its
/// reverse name (in-addr.arpa or the ip6.arpa nibble form).
RecordLookup find_ptr_records(const netutil::IpAddress& address);

}  // namespace kalvora::resolver
