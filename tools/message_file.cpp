/*
 * Gathers one raw message, from a named file or the caller's stream, through a single bounded read
 * loop that yields either the text or a problem in words.
 */
#include "message_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>

#include "kalvora/spf_result.h"


namespace kalvora::cli {
namespace {

MessageFile read_stream(std::istream& in) {
  MessageFile read;
  constexpr std::size_t chunk = 64 * 1024;
  std::string buffer(chunk, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(chunk));
    read.text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    // Tested after each chunk, so the text never grows more than one chunk past the bound; exactly
    // 64 MiB still passes.
    if (read.text.size() > max_message_bytes) {
      read.text.clear();
      read.problem = "the message is larger than 64 MiB";
      return read;
    }
  }
  // A short last read also sets failbit, so only badbit tells a read error from the ordinary end.
  if (in.bad()) read.problem = "the message could not be read";
  return read;
}

}  // namespace

MessageFile read_message_file(const std::string& path, std::istream& in) {
  if (path == "-") return read_stream(in);
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return {"", printable_header_text(path, 256) + ": " + std::strerror(errno)};
  return read_stream(file);
}

}  // namespace kalvora::cli
