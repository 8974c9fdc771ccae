#pragma once
// Reading a DMARC policy record (RFC 7489 6.3, 6.4) out of the TXT data of
// a _dmarc name, and choosing the one record that a name publishes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/dmarc.h"

namespace kalvora::dmarc {

/// Whether a TXT record is meant as DMARC: it begins with the tag
/// "v=DMARC1" (blanks allowed around "="), followed by ";" or its end.
bool is_dmarc_record(std::string_view txt);

/// The outcome of reading one DMARC record.
struct ParsedRecord {
  /// The record with its defaults; empty when the record cannot be used.
  std::optional<DmarcRecord> record;
  /// Why it cannot be used, in a few words.
  std::string problem;
};

/// Reads a record for which is_dmarc_record holds. A record without a
/// valid p= (or with an invalid sp=) is read as p=none when it names at
/// least one valid aggregate report address, and cannot be used otherwise
/// (RFC 7489 6.6.3 step 6); every other tag that is not understood is
/// ignored and its default kept.
ParsedRecord parse_dmarc_record(std::string_view txt);

/// The records of a name's TXT answer that is_dmarc_record accepts.
std::vector<std::string> dmarc_records_among(const std::vector<std::string>& txt_records);

}  // namespace kalvora::dmarc
