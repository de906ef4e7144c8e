// The pure rules behind the hostile-client defences: when a request is whole, what the log
// shows of it, which settings texts are stored, and the admin password check.
#include <string>

#include "gtest/gtest.h"
#include "media/AdminAuth.h"
#include "media/RequestLogText.h"
#include "media/RequestReader.h"
#include "media/SettingText.h"

TEST(RequestRules, WholeRequests) {
  using K = RequestExtent;
  struct Row {
    std::string text;
    int capacity;
    RequestExtent::Kind kind;
    int length;
  } rows[] = {
      {"G", 4096, K::kIncomplete, 0},  // a request line split anywhere waits
      {"GET /snapshot.htm HTT", 4096, K::kIncomplete, 0},
      {"GET / HTTP/1.1\r\n\r", 4096, K::kIncomplete, 0},
      {"GET / HTTP/1.1\r\n\r\nGET /x", 4096, K::kComplete, 18},
      {"GETX\r\n\r\n", 4096, K::kComplete, 8},
      {"HEAD / HTTP/1.1\r\n\r\n", 4096, K::kNotHttp, 0},
      {"POSX", 4096, K::kNotHttp, 0},
      {"POST /s HTTP/1.1\r\nContent-Length: 5\r\n\r\nA=1", 4096, K::kIncomplete, 0},
      {"POST /s HTTP/1.1\r\ncontent-length:5 \r\n\r\nA=1&BGET", 4096, K::kComplete, 44},
      {"POST /s HTTP/1.1\r\nX: 1\r\n\r\nA=1&B", 4096, K::kComplete, 31},  // no length: the rest
      {"POST /s HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 4096, K::kMalformed, 0},
      {"POST /s HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", 4096, K::kTooLarge, 0},
      {"POST /s HTTP/1.1\r\nContent-Length: 61\r\n\r\n", 100, K::kTooLarge, 0},
      {"GET /" + std::string(95, 'a'), 100, K::kTooLarge, 0},
      {"GET /" + std::string(94, 'a'), 100, K::kIncomplete, 0},
  };
  for (const Row& row : rows) {
    const RequestExtent e = MeasureRequest(row.text.data(), static_cast<int>(row.text.size()), row.capacity);
    EXPECT_EQ(e.kind, row.kind) << row.text;
    EXPECT_EQ(e.length, row.length) << row.text;
  }
}

TEST(RequestRules, LogTextIsBoundedEscapedAndMasked) {
  struct Row {
    std::string text;
    std::string shown;
  } rows[] = {
      {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\\r\\n\\r\\n"},
      {"a\n2026-12-07 10:00:00:000|1 forged\x1b[2J\\\x7f\xc3\xa9",
       "a\\n2026-12-07 10:00:00:000|1 forged\\x1B[2J\\\\\\x7F\\xC3\\xA9"},
      {"FTP_SERVER=h&FTP_PASS=secret&ADMIN_PASSWORD=pw x", "FTP_SERVER=h&FTP_PASS=***&ADMIN_PASSWORD=*** x"},
      {"GET / HTTP/1.1\r\nauthorization: Basic YTpi\r\nHost: h", "GET / HTTP/1.1\\r\\nauthorization: ***\\r\\nHost: h"},
      {std::string(600, 'x'), std::string(kRequestLogBytes, 'x')},
      {std::string(600, '\n'), [] {
         std::string s;
         for (int i = 0; i < kRequestLogBytes; ++i) s += "\\n";
         return s;
       }()},
  };
  for (const Row& row : rows) EXPECT_EQ(RequestLogText(row.text.data(), static_cast<int>(row.text.size())), row.shown);
}

TEST(RequestRules, SettingTextsAreCutOnCharactersAndRefuseControls) {
  using C = SettingTextCheck;
  struct Row {
    std::string value;
    size_t max;
    C check;
    std::string kept;
  } rows[] = {
      {"ftp.example", 31, C::kOk, "ftp.example"},
      {"ab\xc3\xa9", 3, C::kOk, "ab"},                        // é would be split
      {"a\xe4\xb8\xad\xe4\xb8\xad", 5, C::kOk, "a\xe4\xb8\xad"},  // 中 kept whole, the next cut off
      {"\xf0\x9f\x98\x80", 3, C::kOk, ""},
      {"\xf0\x9f\x98\x80", 4, C::kOk, "\xf0\x9f\x98\x80"},
      {"a\tb", 31, C::kControlCharacter, "a\tb"},
      {"a\x7f", 31, C::kControlCharacter, "a\x7f"},
      {"a\x01", 1, C::kOk, "a"},  // what is cut off is not stored
      {"\xff", 31, C::kNotUtf8, "\xff"},
      {"\xc0\xaf", 31, C::kNotUtf8, "\xc0\xaf"},        // overlong
      {"\xed\xa0\x80", 31, C::kNotUtf8, "\xed\xa0\x80"},  // surrogate
      {"\xef\xbf\xbf", 31, C::kNotUtf8, "\xef\xbf\xbf"},  // U+FFFF is no XML character
      {"\xe4\xb8", 31, C::kNotUtf8, "\xe4\xb8"},
  };
  for (const Row& row : rows) {
    std::string kept;
    EXPECT_EQ(CutSettingText(row.value.c_str(), row.max, &kept), row.check) << row.value;
    EXPECT_EQ(kept, row.kept) << row.value;
  }
}

TEST(RequestRules, BasicAuthentication) {
  CAdminAuth auth;
  EXPECT_FALSE(auth.Enabled());
  auth.Configure("s3cret:x", false);
  const std::string line = "GET /servertxt.html HTTP/1.1\r\n";
  struct Row {
    std::string headers;
    bool admitted;
  } rows[] = {
      {"Authorization: Basic YWRtaW46czNjcmV0Ong=\r\n", true},  // admin:s3cret:x
      {"authorization:  basic   OnMzY3JldDp4  \r\n", true},     // :s3cret:x, any user
      {"Authorization: Basic YWRtaW46czNjcmV0\r\n", false},     // admin:s3cret
      {"Authorization: Basic YWRtaW46czNjcmV0Ong\r\n", true},   // padding left out
      {"Authorization: Basic YWRtaW46czNjcmV0Ong=!\r\n", false},
      {"Authorization: Bearer YWRtaW46czNjcmV0Ong=\r\n", false},
      {"X-Authorization: Basic YWRtaW46czNjcmV0Ong=\r\n", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(auth.Admits(line + row.headers + "\r\n"), row.admitted) << row.headers;
  // A header behind the blank line is body, not a header.
  EXPECT_FALSE(auth.Admits(line + "\r\nAuthorization: Basic YWRtaW46czNjcmV0Ong=\r\n"));
}
