#include <string>

#include "gtest/gtest.h"
#include "media/AdminAuth.h"
#include "media/RequestLogText.h"
#include "media/RequestReader.h"
#include "media/SettingText.h"

TEST(RequestRules, WholeRequests) {
  using K = RequestExtent;
  const std::string head = "POST /s HTTP/1.1\r\nContent-Length: ";
  const struct {
    std::string text;
    int capacity, length;
    RequestExtent::Kind kind;
  } rows[] = {
      {"G", 4096, 0, K::kIncomplete},  // a request line split anywhere waits
      {"GET / HTTP/1.1\r\n\r", 4096, 0, K::kIncomplete},
      {"GET / HTTP/1.1\r\n\r\nGET /x", 4096, 18, K::kComplete},
      {"POSX", 4096, 0, K::kNotHttp},
      {head + "5\r\n\r\nA=1", 4096, 0, K::kIncomplete},
      {"POST /s HTTP/1.1\r\ncontent-length:5 \r\n\r\nA=1&BGET", 4096, 44, K::kComplete},
      {"POST /s HTTP/1.1\r\nX: 1\r\n\r\nA=1&B", 4096, 31, K::kComplete},  // no length: the rest
      {head + "-1\r\n\r\n", 4096, 0, K::kMalformed},
      {head + "99999999999999\r\n\r\n", 4096, 0, K::kTooLarge},
      {head + "61\r\n\r\n", 100, 0, K::kTooLarge},
      {"GET /" + std::string(95, 'a'), 100, 0, K::kTooLarge},
  };
  for (const auto& row : rows) {
    const RequestExtent e = MeasureRequest(row.text.data(), static_cast<int>(row.text.size()), row.capacity);
    EXPECT_EQ(e.kind, row.kind) << row.text;
    EXPECT_EQ(e.length, row.length) << row.text;
  }
}

TEST(RequestRules, LogTextIsBoundedEscapedAndMasked) {
  const std::pair<std::string, std::string> rows[] = {
      {"a\r\n2026-12-07 10:00:00:000|1 forged\x1b[2J\\\x7f\xc3\xa9",
       "a\\r\\n2026-12-07 10:00:00:000|1 forged\\x1B[2J\\\\\\x7F\\xC3\\xA9"},
      {"FTP_SERVER=h&FTP_PASS=secret&ADMIN_PASSWORD=pw x", "FTP_SERVER=h&FTP_PASS=***&ADMIN_PASSWORD=*** x"},
      {"GET / HTTP/1.1\r\nauthorization: Basic YTpi\r\nH: h", "GET / HTTP/1.1\\r\\nauthorization: ***\\r\\nH: h"},
      {std::string(600, 'x'), std::string(kRequestLogBytes, 'x')},
  };
  for (const auto& [text, shown] : rows) EXPECT_EQ(RequestLogText(text.data(), static_cast<int>(text.size())), shown);
}

TEST(RequestRules, SettingTextsAreCutOnCharactersAndRefuseControls) {
  using C = SettingTextCheck;
  const struct {
    std::string value;
    size_t max;
    C check;
    std::string kept;
  } rows[] = {
      {"ab\xc3\xa9", 3, C::kOk, "ab"},                          // é would be split
      {"\xf0\x9f\x98\x80", 4, C::kOk, "\xf0\x9f\x98\x80"},
      {"a\x7f", 31, C::kControlCharacter, "a\x7f"},
      {"a\x01", 1, C::kOk, "a"},  // what is cut off is not stored
      {"\xc0\xaf", 31, C::kNotUtf8, "\xc0\xaf"},          // overlong
      {"\xef\xbf\xbf", 31, C::kNotUtf8, "\xef\xbf\xbf"},  // U+FFFF is no XML character
      {"\xe4\xb8", 31, C::kNotUtf8, "\xe4\xb8"},
  };
  for (const auto& row : rows) {
    std::string kept;
    EXPECT_EQ(CutSettingText(row.value.c_str(), row.max, &kept), row.check) << row.value;
    EXPECT_EQ(kept, row.kept) << row.value;
  }
}

TEST(RequestRules, BasicAuthentication) {
  CAdminAuth auth;
  auth.Configure("s3cret:x", false);
  const std::pair<std::string, bool> rows[] = {
      {"Authorization: Basic YWRtaW46czNjcmV0Ong=\r\n\r\n", true},  // admin:s3cret:x
      {"authorization:  basic   OnMzY3JldDp4  \r\n\r\n", true},     // :s3cret:x, padding left out
      {"Authorization: Basic YWRtaW46czNjcmV0Ong=!\r\n\r\n", false},
      {"X-Authorization: Basic YWRtaW46czNjcmV0Ong=\r\n\r\n", false},
      {"\r\nAuthorization: Basic YWRtaW46czNjcmV0Ong=\r\n", false},  // behind the blank line
  };
  for (const auto& [headers, admitted] : rows)
    EXPECT_EQ(auth.Admits("GET /servertxt.html HTTP/1.1\r\n" + headers), admitted) << headers;
}
