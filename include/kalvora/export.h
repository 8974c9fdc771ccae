#pragma once
/* KALVORA_API marks what the shared library exports. The library is built
   with hidden visibility, so only the items of the public headers that carry
   this mark are reachable from a host; the internal functions stay inside.
   KALVORA_LOCAL keeps a private member of an exported class inside too.
   Plain C, so that kalvora_c.h can use it too. */

#if defined(_WIN32)
/* On Windows the library is linked into the COM server, which exports only
   the COM entry points. */
#define KALVORA_API
#define KALVORA_LOCAL
#elif defined(__GNUC__) || defined(__clang__)
#define KALVORA_API __attribute__((visibility("default")))
#define KALVORA_LOCAL __attribute__((visibility("hidden")))
#else
#define KALVORA_API
#define KALVORA_LOCAL
#endif
