#pragma once
// Caller-ID for E-Mail records live at "_ep." followed by the domain.

#include <string>

namespace kalvora::callerid {

/// The name a Caller-ID question asks for `ms_Domain` (an e-mail address
/// stands for its domain): "_ep." and the domain, unless the domain already
/// begins with "_ep" (compared case-sensitively).
std::string cid_query_name(const std::string& ms_Domain);

}  // namespace kalvora::callerid
