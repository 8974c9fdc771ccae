#pragma once
// Query identifiers drawn at random (RFC 5452, 9.2): all 16 bits of every
// query, so that a forger off the path has to guess them. The bytes come
// from a per-thread block that one draw from the platform's random source
// fills, so a query costs no system call of its own.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kalvora::resolver {

/// How many identifiers one draw from the random source gives.
inline constexpr std::size_t query_ids_per_draw = 128;

/// The next identifier of the calling thread, or nothing when the random
/// source gives no bytes. A forked child draws a block of its own before
/// it uses any identifier.
std::optional<std::uint16_t> next_query_id();

}  // namespace kalvora::resolver
