// The channel's line framing: lines at and around the length limit, whole
// or in pieces, and what follows an overlong line.
#include "platform/cef/src/cef_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Line {
  std::string text;
  bool overlong;
  bool operator==(const Line& o) const { return text == o.text && overlong == o.overlong; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << '"' << l.text << '"' << (l.overlong ? " (overlong)" : "");
}

// Writes each chunk on its own, letting the reader take what arrived after
// each one; returns every line delivered.
std::vector<Line> ReadChunks(size_t limit, const std::vector<std::string>& chunks) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  cef_channel::LineReader reader(sv[0], limit);
  std::vector<Line> lines;
  for (const std::string& chunk : chunks) {
    EXPECT_EQ(write(sv[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    EXPECT_TRUE(reader.Fill());
    std::string text;
    bool overlong = true;
    while (reader.NextLine(&text, &overlong)) lines.push_back({text, overlong});
  }
  close(sv[0]);
  close(sv[1]);
  return lines;
}

TEST(LineReaderTest, LinesAroundTheLimit) {
  const size_t kLimit = 16;
  const std::string a(kLimit - 1, 'a'), b(kLimit, 'b'), c(kLimit + 1, 'c'), d(kLimit + 10, 'd');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Line> want;
  };
  const Case cases[] = {
      {"limit - 1, newline in the same chunk", {a + "\nnext\n"}, {{a, false}, {"next", false}}},
      {"limit, newline in the same chunk", {b + "\nnext\n"}, {{b, false}, {"next", false}}},
      {"limit + 1, newline in the same chunk",
       {c + "\nnext\n"},
       {{c.substr(0, kLimit), true}, {"next", false}}},
      {"limit + 10, newline in the same chunk",
       {d + "\nnext\n"},
       {{d.substr(0, kLimit), true}, {"next", false}}},
      {"limit, newline in the next chunk", {b, "\nnext\n"}, {{b, false}, {"next", false}}},
      {"limit + 1 in pieces: told once, the rest skipped",
       {c, "ccc", "cc\nnext\n"},
       {{c.substr(0, kLimit), true}, {"next", false}}},
      {"overlong between two short lines",
       {"one\n" + d + "\ntwo\n"},
       {{"one", false}, {d.substr(0, kLimit), true}, {"two", false}}},
      {"a line cut across chunks", {"he", "llo", "\n"}, {{"hello", false}}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(ReadChunks(kLimit, t.chunks), t.want);
  }
}

}  // namespace
