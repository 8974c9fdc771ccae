#pragma once
// Everything a host needs: the DNSClass, the per-thread counters and the
// resolver facts.

#include "kalvora/answer_sharing.h"
#include "kalvora/budget.h"
#include "kalvora/cache_only.h"
#include "kalvora/diagnostics.h"
#include "kalvora/dkim.h"
#include "kalvora/dmarc.h"
#include "kalvora/dns_class.h"
#include "kalvora/message_authentication.h"
#include "kalvora/methods.h"
#include "kalvora/metrics.h"
#include "kalvora/spf_result.h"
#include "kalvora/variant.h"
