// Reading browser requests: completeness, URL decoding, the request line, cookie and form
// fields, on requests as browsers and hostile clients write them.
#include <gtest/gtest.h>

#include <string>

#include "tests/testing/test_root.h"
#include "web/http_request.h"
#include "web/web_sessions.h"

namespace vlzt {
namespace {

using namespace std::string_literals;
using Completeness = RequestCompleteness;

// Decoding logs what it refuses: into a machine root of the test's own.
class DecodeRequestTypeTest : public testing::TestRoot {};

TEST(CheckCompleteWebRequestTest, WholeRequestsBoundsAndLengths) {
  const std::string big(kMaxWebRequestBytes, 'x');
  struct Case {
    std::string text;
    Completeness expected;
  } cases[] = {
      {"GET / HTTP/1.0\r\n", Completeness::kIncomplete},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", Completeness::kComplete},
      {"get / HTTP/1.0\r\n\r\n", Completeness::kComplete},
      {"HEAD / HTTP/1.0\r\n\r\n", Completeness::kComplete},
      {"PUT / HTTP/1.0\r\n\r\n", Completeness::kIncomplete},  // never completes: ends by time-out
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", Completeness::kIncomplete},
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", Completeness::kComplete},
      {"POST /x HTTP/1.0\r\ncontent-length:3\r\n\r\nabc", Completeness::kComplete},
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n", Completeness::kIncomplete},
      {"POST /x HTTP/1.0\r\n\r\n", Completeness::kComplete},
      // A length that is not a number, or one beyond the bound, ends the exchange.
      {"POST /x HTTP/1.0\r\nContent-Length: abc\r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: -5\r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: 12x\r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: \r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: 99999999999999999999999999\r\n\r\n", Completeness::kRefused},
      {"POST /x HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxWebRequestBytes - 10) + "\r\n\r\n",
       Completeness::kRefused},  // headers and body together above the bound
      {"GET /" + big + " HTTP/1.0\r\n\r\n", Completeness::kRefused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckCompleteWebRequest(c.text), c.expected) << c.text.substr(0, 80);
}

TEST(DecodeURLTextTest, PlusPercentAndBrokenEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a+b", "a b"},
      {"x%3Dy", "x=y"},
      {"%41%6a", "Aj"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz1", "%zz1"},
      {"%00end", "\0end"s},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    DecodeURLText(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST_F(DecodeRequestTypeTest, RequestLineCookieAndBody) {
  struct Case {
    std::string request;
    int type;
    std::string page, cookie, parameters;
  } cases[] = {
      {"GET /LogStatus.sgp?AutoRefresh=On HTTP/1.1\r\nHost: x\r\n\r\n", kRequestGet, "/LogStatus.sgp", "",
       "AutoRefresh=On"},
      {"  get /ZTHome.htm HTTP/1.0\r\n\r\n", kRequestGet, "/ZTHome.htm", "", ""},
      {"HEAD / HTTP/1.0\r\n\r\n", kRequestHead, "/", "", ""},
      {"POST /ZTConfigCheck.sgp?a=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2", kRequestPost, "/ZTConfigCheck.sgp",
       "", "a=1?&b=2"},
      {"POST /x?a=1?c=3 HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2", kRequestPost, "/x", "", "a=1?c=3&b=2"},
      {"POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nb=2junk", kRequestPost, "/x", "", "b=2"},
      {"POST /x HTTP/1.0\r\nContent-Length: 90\r\n\r\nb=2", kRequestPost, "/x", "", "b=2"},
      {"GET http://host:81/images/a.gif HTTP/1.0\r\n\r\n", kRequestGet, "/images/a.gif", "", ""},
      {"GET http://host:81/dir/LogErrors.htm HTTP/1.0\r\n\r\n", kRequestGet, "/LogErrors.htm", "", ""},
      {"GET /a\r\n\r\n", kRequestGet, "/a", "", ""},
      {"GET / HTTP/1.0\r\nCookie: theme=dark; CKVELMORALOGSESSION=abc; x=1\r\n\r\n", kRequestGet, "/",
       "CKVELMORALOGSESSION=abc", ""},
      {"GET / HTTP/1.0\r\ncookie:   other=1\r\n\r\n", kRequestGet, "/", "other=1", ""},
      {"GET / HTTP/1.0\0\nCookie: ckVelmoraLogSession=z\0\n\0\n"s, kRequestGet, "/",
       "ckVelmoraLogSession=z", ""},
      {"PUT /x HTTP/1.0\r\n\r\n", kRequestUndecodable, "", "", ""},
      {"GETX / HTTP/1.0\r\n\r\n", kRequestUndecodable, "", "", ""},
      {"", kRequestUndecodable, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string page = "?", cookie = "?", parameters = "?";
    EXPECT_EQ(DecodeRequestType(c.request, page, cookie, parameters), c.type) << c.request;
    if (c.type == kRequestUndecodable) continue;
    EXPECT_EQ(page, c.page) << c.request;
    EXPECT_EQ(cookie, c.cookie) << c.request;
    EXPECT_EQ(parameters, c.parameters) << c.request;
  }
}

TEST(GetFormFieldTest, FieldsOnlyWhereAFieldBegins) {
  struct Case {
    std::string text, name;
    std::optional<std::string> value;
  } cases[] = {
      {"a=1?&b=2", "a", "1"},
      {"a=1?&b=2", "b", "2"},
      {"hPassword=secret&btnLogon=Login to Velmora", "BTNLOGON", "Login to Velmora"},
      {"hPassword=&btnLogon=x", "hPassword", ""},
      {"data=5&a=7", "a", "7"},        // "a=" inside "data=5" is no field named a
      {"xhPassword=1", "hPassword", std::nullopt},
      {"a=1", "b", std::nullopt},
      {"a", "a", std::nullopt},
      {"ckVelmoraLogSession=0af3", "ckVelmoraLogSession", "0af3"},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFormField(c.text, c.name), c.value) << c.text << " / " << c.name;
}

TEST(RemoveHTTPHeaderTest, DropsTheFieldAndKeepsNeighboursApart) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"hPassword=x&btnLogon=y", "btnLogon=y"},
      {"a=1&hPassword=x&b=2", "a=1&b=2"},
      {"a=1&hPassword=x", "a=1&"},
      {"a=1", "a=1"},
      {"xhPassword=1&b=2", "xhPassword=1&b=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemoveHTTPHeader(c.text, "hPassword"), c.out) << c.text;
}

TEST(ConstantTimeEqualsTest, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("secret", "Secret"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(ConstantTimeEquals("secret", ""));
  EXPECT_FALSE(ConstantTimeEquals(std::string(200, 'a'), std::string(199, 'a')));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), "a"));
}

}  // namespace
}  // namespace vlzt
