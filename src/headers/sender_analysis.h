#pragma once
// What an SPF check needs from a raw header: the address the message came
// from, the sender responsible for it, and the SPF verdict for the two.

#include <string>

#include "headers/header_questions.h"

namespace kalvora::headers {

/// The first dotted quad of the header section that is neither 127.0.0.1
/// nor in 192.168.0.0/16, 172.16.0.0/12 or 10.0.0.0/8; "" when there is
/// none. Other loopback addresses count as outside addresses.
std::string find_first_ip(HeaderQuestions& object, const std::string& headerstring);

/// The first address that "From:", "Sender:", "Return-Path:" and their
/// lower-case forms give, tried in that order until one gives an address.
std::string get_responsible_sender(HeaderQuestions& object, const std::string& headerstring);

/// eval_spf for the responsible sender and the first outside address of
/// the header, asked also when either is empty.
bool eval_header_for_spf(HeaderQuestions& object, const std::string& headerstring,
                         const std::string& default_spf, const std::string& alt_spf,
                         const std::string& action);

}  // namespace kalvora::headers
