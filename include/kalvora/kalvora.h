#pragma once
// Everything a host needs: the DNSClass and the per-thread counters.

#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "kalvora/variant.h"
