#pragma once
// The three standard descriptors at start-up. A program started with one of
// them closed hands that number to the next file or socket it opens; the
// report written to "standard output" would then go into whatever took the
// number, a connected UDP socket to the name server among them.

namespace kalvora::cli {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed
/// (for reading on 0, for writing on 1 and 2), so that the tool's own files
/// and sockets get numbers of 3 and above. Descriptors that are open are
/// left as they are.
void reopen_closed_standard_descriptors();

}  // namespace kalvora::cli
