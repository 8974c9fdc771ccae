#pragma once
// DKIM verification of a whole message (RFC 6376 6): every DKIM-Signature
// field up to the configured number, each checked against its key.

#include <string_view>

#include "dkim/dkim_questions.h"
#include "kalvora/dkim.h"

namespace kalvora::dkim {

/// The results of the message's signatures. `options.now` must be set.
/// Asks `questions` one key question per checked signature that gets so
/// far (a key shared by signatures is asked again, and the answer cache
/// behind the resolver's questions answers it).
DkimVerification verify_message(DkimQuestions& questions, std::string_view message,
                                const DkimOptions& options);

}  // namespace kalvora::dkim
