#pragma once
// The pooled questions that the evaluations running in the calling object
// ask through that object: those of the SPF evaluations and those of the
// Caller-ID verdict, each declared beside its evaluation.

#include "callerid/cid_questions.h"
#include "spf/spf_questions.h"

namespace kalvora::component {

class PooledQuestions : public spf::SpfQuestions, public callerid::CidQuestions {};

}  // namespace kalvora::component
