#include "resolver/query_id.h"

#include <array>

#include "platform/platform.h"

namespace kalvora::resolver {
namespace {

struct RandomBlock {
  std::array<std::uint8_t, 2 * query_ids_per_draw> bytes{};
  std::size_t used = 2 * query_ids_per_draw;
  std::uint64_t generation = 0;
};

RandomBlock& random_block() {
  thread_local RandomBlock block;
  return block;
}

}  // namespace

std::optional<std::uint16_t> next_query_id() {
  platform::Platform& machine = platform::current();
  RandomBlock& block = random_block();
  std::uint64_t generation = machine.process_generation();
  // A child shares its parent's block: the parent may use the same
  // identifiers, so the child's are drawn afresh.
  if (block.used == block.bytes.size() || block.generation != generation) {
    if (!machine.fill_random(block.bytes)) return std::nullopt;
    block.used = 0;
    block.generation = generation;
  }
  auto id = static_cast<std::uint16_t>(block.bytes[block.used] << 8 | block.bytes[block.used + 1]);
  block.used += 2;
  return id;
}

}  // namespace kalvora::resolver
