// Reading input with bounds: batch lines, and the header block of a message
// with its line ends turned into CR LF.

#include "input_limits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalvora::cli {
namespace {

using namespace std::string_literals;

// Exercises three bounded ways of reading a stream: single lines cut at a limit, one header block
// up to its first empty line, and a source that yields the header of each message in a plain or
// mbox input. The inputs are mostly strings in memory; a directory opened as a file supplies the
// read that fails. Calls on one stream build on each other, since each must leave it where the
// next line or message starts.
TEST(BoundedLine, SplitsAtLineFeedsAndKeepsEverythingElse) {
  // The s suffix keeps the length of the literal, so the NUL inside does not end the input early.
  // The last line has no line feed and must still come out as a line.
  std::istringstream in("one\ntwo\r\n\n\xE9\0x\nlast"s);
  std::vector<std::string> lines;
  std::string line;
  while (read_bounded_line(in, line, 100) == LineRead::line) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", "", "\xE9\0x"s, "last"}));
  EXPECT_EQ(read_bounded_line(in, line, 100), LineRead::end);
}

TEST(BoundedLine, ALineBeyondTheLimitKeepsItsStartAndDropsTheRest) {
  struct Case {
    std::string input;
    LineRead read;
    std::string kept;
  };
  // With a limit of 5 the line feed does not count: "abcde\n" fits, while "abcdef\n" is too long
  // and keeps "abcde".
  const Case cases[] = {
      {"abcde\nnext\n", LineRead::line, "abcde"},
      {"abcdef\nnext\n", LineRead::too_long, "abcde"},
      {"abcdefghijklmnop", LineRead::too_long, "abcde"},
      {"abcde", LineRead::line, "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::string line;
    EXPECT_EQ(read_bounded_line(in, line, 5), c.read);
    EXPECT_EQ(line, c.kept);
    // The dropped rest must be consumed up to its line feed; otherwise the second read would
    // return "f" instead of "next".
    if (c.input.find("next") != std::string::npos) {
      EXPECT_EQ(read_bounded_line(in, line, 5), LineRead::line);
      EXPECT_EQ(line, "next");
    }
  }
}

TEST(HeaderBlock, EndsAtTheFirstEmptyLineWithLineEndsAsCrLf) {
  struct Case {
    const char* what;
    std::string message;
    std::string header;
  };
  // The empty line that ends the header is part of the result, as a final CR LF. Where the input
  // stops before one, nothing is added: "From: a@b" comes back without any line end.
  const Case cases[] = {
      {"CR LF already", "From: a@b\r\nTo: c@d\r\n\r\nbody\r\n", "From: a@b\r\nTo: c@d\r\n\r\n"},
      {"bare LF, as in Maildir", "From: a@b\nTo: c@d\n\nbody\n", "From: a@b\r\nTo: c@d\r\n\r\n"},
      {"mixed line ends", "From: a@b\r\nTo: c@d\n\r\nbody", "From: a@b\r\nTo: c@d\r\n\r\n"},
      {"CR LF then a bare LF ends it", "From: a@b\r\n\nbody", "From: a@b\r\n\r\n"},
      {"a lone CR is no line end", "From: a@b\rX: y\n\n", "From: a@b\rX: y\r\n\r\n"},
      {"a header block without a body", "From: a@b\nTo: c@d\n", "From: a@b\r\nTo: c@d\r\n"},
      {"no final line end", "From: a@b", "From: a@b"},
      {"an empty first line: no header", "\nFrom: a@b\n", "\r\n"},
      {"empty input", "", ""},
      {"folded lines stay", "Received: from a\n\tby b\n\n", "Received: from a\r\n\tby b\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.message);
    HeaderBlock block = read_header_block(in, 1000);
    EXPECT_EQ(block.text, c.header);
    EXPECT_FALSE(block.too_long);
    EXPECT_FALSE(block.unreadable);
  }
}

// A stream of header lines without an end must not be read without bound.
TEST(HeaderBlock, StopsAtTheLimitAndSaysSo) {
  std::string endless;
  for (int i = 0; i < 10000; ++i) endless += "X-Filler: " + std::to_string(i) + "\n";
  std::istringstream in(endless);
  HeaderBlock block = read_header_block(in, 1000);
  EXPECT_TRUE(block.too_long);
  EXPECT_LE(block.text.size(), 1001u);

  // 996 + 4 = 1000 bytes, exactly the limit, which must still pass as not too long.
  std::string at_limit = std::string(996, 'x') + "\r\n\r\n";
  std::istringstream exact(at_limit);
  EXPECT_FALSE(read_header_block(exact, 1000).too_long);
}

TEST(HeaderBlock, TheBodyIsNotRead) {
  std::string message = "From: a@b\n\n" + std::string(1 << 20, 'b');
  std::istringstream in(message);
  HeaderBlock block = read_header_block(in, 1000);
  EXPECT_EQ(block.text, "From: a@b\r\n\r\n");
  // Half of the message, about 512 KiB, leaves room for reading ahead in blocks. If the stream had
  // failed, tellg would give -1, which the cast turns into a huge number, so the check fails then
  // too.
  EXPECT_LT(static_cast<std::size_t>(in.tellg()), message.size() / 2);
}

TEST(HeaderBlock, AnUnreadableInputIsReportedWithItsReason) {
  // On Linux a directory can be opened for reading, but the read itself fails with EISDIR, which
  // gives a real read error without special devices.
  std::ifstream directory(::testing::TempDir(), std::ios::binary);
  ASSERT_TRUE(directory.is_open());
  HeaderBlock block = read_header_block(directory, 1000);
  EXPECT_TRUE(block.unreadable);
  EXPECT_EQ(block.error_number, EISDIR);
}

// Drains the source and returns the header texts in order. Entry i of too_long belongs to header
// i; both out parameters may be null.
std::vector<std::string> headers_of(const std::string& input, std::size_t limit,
                                    bool* mbox = nullptr, std::vector<bool>* too_long = nullptr) {
  std::istringstream in(input);
  MessageSource source(in, limit);
  std::vector<std::string> headers;
  for (HeaderBlock block; source.next(block);) {
    headers.push_back(block.text);
    if (too_long) too_long->push_back(block.too_long);
  }
  if (mbox) *mbox = source.is_mbox();
  return headers;
}

TEST(MessageSource, SplitsAnMboxFileAtItsFromLines) {
  struct Case {
    const char* what;
    std::string input;
    bool mbox;
    std::vector<std::string> headers;
  };
  // The start of the input decides: a plain message is not split at a later "From x" line. A
  // separator is "From" and a space, so "From:" in a body starts nothing, and no empty line is
  // needed before it. Separators are not part of the headers, and one directly followed by another
  // gives an empty header.
  const Case cases[] = {
      {"a plain message is one", "From: a@b\nTo: c@d\n\nbody\nFrom x\n", false,
       {"From: a@b\r\nTo: c@d\r\n\r\n"}},
      {"an empty input is one empty message", "", false, {""}},
      {"a short plain input", "X: y", false, {"X: y"}},
      {"three messages",
       "From a@b Mon Jun  3 09:00:00 2024\nFrom: a@b\n\nbody one\n\n"
       "From c@d Mon Jun  3 09:01:00 2024\nFrom: c@d\nSubject: 2\n\nbody two\n"
       "From e@f Mon Jun  3 09:02:00 2024\nFrom: e@f\n",
       true,
       {"From: a@b\r\n\r\n", "From: c@d\r\nSubject: 2\r\n\r\n", "From: e@f\r\n"}},
      {"CR LF line ends", "From a@b x\r\nFrom: a@b\r\n\r\nbody\r\nFrom c@d x\r\nFrom: c@d\r\n\r\n",
       true, {"From: a@b\r\n\r\n", "From: c@d\r\n\r\n"}},
      {"an escaped body line starts no message",
       "From a@b x\nFrom: a@b\n\n>From here on\nFrom: in the body\n", true, {"From: a@b\r\n\r\n"}},
      {"a separator without a message", "From a@b x\nFrom c@d y\nFrom: c@d\n\n", true,
       {"", "From: c@d\r\n\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool mbox = false;
    EXPECT_EQ(headers_of(c.input, 1000, &mbox), c.headers);
    EXPECT_EQ(mbox, c.mbox);
  }
}

// One message's endless header spoils that message alone; the body of any
// size is passed over without being kept.
TEST(MessageSource, BoundsEachHeaderOfAnMbox) {
  std::string input = "From a@b x\n";
  // These lines come to 13890 bytes, far over the limit of 1000, so the first header is cut while
  // the second must come out whole.
  for (int i = 0; i < 1000; ++i) input += "X-Filler: " + std::to_string(i) + "\n";
  input += "\n" + std::string(1 << 20, 'b') + "\nFrom c@d y\nFrom: c@d\n\n";
  std::vector<bool> too_long;
  std::vector<std::string> headers = headers_of(input, 1000, nullptr, &too_long);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(too_long, (std::vector<bool>{true, false}));
  EXPECT_LE(headers[0].size(), 1000u);
  EXPECT_EQ(headers[1], "From: c@d\r\n\r\n");
}

TEST(MessageSource, AnUnreadableInputIsReported) {
  std::ifstream directory(::testing::TempDir(), std::ios::binary);
  ASSERT_TRUE(directory.is_open());
  MessageSource source(directory, 1000);
  HeaderBlock block;
  ASSERT_TRUE(source.next(block));
  EXPECT_TRUE(block.unreadable);
  EXPECT_EQ(block.error_number, EISDIR);
  // The failure is handed over once as a block, then the source ends; a loop on next, as in
  // headers_of, would otherwise never finish.
  EXPECT_FALSE(source.next(block));
}

}  // namespace
}  // namespace kalvora::cli
