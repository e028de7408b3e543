// Reading SysLog, SMTP and HTTP script files: keys, defaults, comments, text lines, the
// errors they report, lines of any length or none, binary garbage, and URL encoding.
#include "alertengine/script_file.h"

#include <gtest/gtest.h>

#include <random>

namespace vlzt {
namespace {

// Each case parses one text and checks every field: missing keys fall back to port 514, facility
// 14 and severity 1; keys match in any case after leading blanks; '#' lines are skipped; text
// lines join with no separator; the last repeated key wins; "600x" reads as 600; a value stops at
// a tab, at 259 characters or at a NUL; and an empty text still gives kNone.
TEST(ScriptFileTest, SysLogKeysDefaultsAndMessage) {
  struct Case {
    std::string text;
    std::string server;
    uint32_t port;
    int32_t facility, severity;
    std::string message;
  } cases[] = {
      {"ZT-Server: syslog.example\nDisk\nFull\n", "syslog.example", 514, 14, 1, "DiskFull"},
      {"zt-server:host\nZT-PORT: 1514\nzt-sysLogFacility: 3\nZT-SysLogSeverity:  6\ntext", "host", 1514, 3, 6, "text"},
      {"   # ZT-Server: commented\n  ZT-Server:   real  \n  indented text\r\n", "real  ", 514, 14, 1, "indented text"},
      {"ZT-Server: first\nZT-Server: last\nZT-Port: 600x\na\n\nb", "last", 600, 14, 1, "ab"},
      {"ZT-Server: cut\tat the tab\nZT-Server2: is text\n", "cut", 514, 14, 1, "ZT-Server2: is text"},
      {"ZT-Server: " + std::string(400, 's') + "\nm", std::string(259, 's'), 514, 14, 1, "m"},
      {"ZT-Server: nul\nbefore" + std::string(1, '\0') + "after\nnext", "nul", 514, 14, 1, "beforenext"},
      {"", "", 514, 14, 1, ""},
  };
  // ASSERT stops this test at the first parse that fails, and streaming c.text names the input
  // that broke.
  for (const Case& c : cases) {
    SysLogScript s;
    ASSERT_EQ(ParseSysLogScript(c.text, s), ScriptError::kNone) << c.text;
    EXPECT_EQ(s.server, c.server) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
    EXPECT_EQ(s.facility, c.facility) << c.text;
    EXPECT_EQ(s.severity, c.severity) << c.text;
    EXPECT_EQ(s.message, c.message) << c.text;
  }
}

TEST(ScriptFileTest, PortsThatAreNotPorts) {
  // Zero, non-numeric, empty, negative, blank and 70000 (past the 16-bit port range) must all give
  // kBadPort from each of the three parsers, so the port rule is shared.
  for (const char* port : {"0", "abc", "", "70000", "-25", "  "}) {
    std::string text = std::string("ZT-Server: x\nZT-Port: ") + port + "\nmessage\n";
    SysLogScript s;
    SMTPScript m;
    HTTPScript h;
    EXPECT_EQ(ParseSysLogScript(text, s), ScriptError::kBadPort) << port;
    EXPECT_EQ(ParseSMTPScript(text, m), ScriptError::kBadPort) << port;
    EXPECT_EQ(ParseHTTPScript(text, h), ScriptError::kBadPort) << port;
  }
}

TEST(ScriptFileTest, SMTPKeysAndBody) {
  SMTPScript s;
  // The body keeps its blank line, loses leading blanks and the trailing CR, and joins lines with
  // CRLF; a key after the body is still read.
  ASSERT_EQ(ParseSMTPScript("ZT-Server: mail\nZT-SendFrom: ops@example.test\nZT-SendTo: a@x.test, b@y.test\n"
                            "ZT-Subject: Alert\nFirst line\n\n  Third line\r\nZT-Port: 2525",
                            s),
            ScriptError::kNone);
  EXPECT_EQ(s.server, "mail");
  EXPECT_EQ(s.port, 2525u);
  EXPECT_EQ(s.sendFrom, "ops@example.test");
  EXPECT_EQ(s.sendTo, "a@x.test, b@y.test");
  EXPECT_EQ(s.subject, "Alert");
  EXPECT_EQ(s.body, "First line\r\n\r\nThird line");

  // Reusing s proves a parse resets every field: port returns to 25 and subject and body empty
  // out.
  ASSERT_EQ(ParseSMTPScript("ZT-Server: mail", s), ScriptError::kNone);
  EXPECT_EQ(s.port, 25u);
  EXPECT_EQ(s.subject, "");
  EXPECT_EQ(s.body, "");
}

TEST(ScriptFileTest, HTTPKeysAndDefaults) {
  HTTPScript s;
  ASSERT_EQ(ParseHTTPScript("ZT-HTTPServer: HTTP://gw.example\nZT-URL: /send sms\nthis text is ignored\n"
                            "ZT-Param: to=+44 1\nZT-Param: text=a&b?\nZT-Param: x=100%\n"
                            "ZT-SuccessText: queued\nZT-ErrorText: failed\nZT-ContentType: " +
                                std::string(120, 'c') +
                                "\nZT-AcceptLanguage: de\nZT-AcceptCharset: latin1\nZT-AcceptEncoding: identity\n"
                                "ZT-Agent: probe\nZT-HTTPVer: HTTP/1.0\nZT-Connection: close\nZT-HTTPResult: 200\n",
                            s),
            ScriptError::kNone);
  EXPECT_EQ(s.server, "gw.example");
  EXPECT_EQ(s.port, 80u);
  EXPECT_EQ(s.url, "/send%20sms");
  EXPECT_EQ(s.method, kHTTPPost);
  // Worked example: "to=+44 1" gives "&to=%2b44%201", since '+' becomes %2b and the space %20
  // while '=' stays.
  EXPECT_EQ(s.parameters, "&to=%2b44%201&text=a%26b%3f&x=100%25");
  EXPECT_EQ(s.expectedResult, 200);
  EXPECT_EQ(s.successText, "queued");
  EXPECT_EQ(s.errorText, "failed");
  // The 120-character content type is cut to 99.
  EXPECT_EQ(s.contentType, std::string(99, 'c'));
  EXPECT_EQ(s.acceptLanguage, "de");
  EXPECT_EQ(s.acceptCharset, "latin1");
  EXPECT_EQ(s.acceptEncoding, "identity");
  EXPECT_EQ(s.agent, "probe");
  EXPECT_EQ(s.httpVersion, "HTTP/1.0");
  EXPECT_EQ(s.connection, "close");

  // A second parse on the same object brings back POST, result 0 and empty parameters and content
  // type.
  ASSERT_EQ(ParseHTTPScript("ZT-HTTPServer: gw\n", s), ScriptError::kNone);
  EXPECT_EQ(s.method, kHTTPPost);
  EXPECT_EQ(s.expectedResult, 0);
  EXPECT_EQ(s.parameters, "");
  EXPECT_EQ(s.contentType, "");
}

// The method is matched on its first letters in any case, so "GETX" counts as GET, while PUT or an
// empty value fails; result codes are decimal, leading zeros allowed, and anything non-numeric or
// empty fails.
TEST(ScriptFileTest, HTTPMethodsAndResultCodes) {
  struct Case {
    const char* line;
    ScriptError error;
    int method;
    int32_t result;
  } cases[] = {
      {"ZT-Method: get", ScriptError::kNone, kHTTPGet, 0},
      {"ZT-Method: GETX", ScriptError::kNone, kHTTPGet, 0},
      {"ZT-Method: Post", ScriptError::kNone, kHTTPPost, 0},
      {"ZT-Method: PUT", ScriptError::kBadMethod, 0, 0},
      {"ZT-Method:", ScriptError::kBadMethod, 0, 0},
      {"ZT-HTTPResult: 302", ScriptError::kNone, kHTTPPost, 302},
      {"ZT-HTTPResult: 0", ScriptError::kNone, kHTTPPost, 0},
      {"ZT-HTTPResult: 0200", ScriptError::kNone, kHTTPPost, 200},
      {"ZT-HTTPResult: OK", ScriptError::kBadResult, 0, 0},
      {"ZT-HTTPResult:", ScriptError::kBadResult, 0, 0},
  };
  for (const Case& c : cases) {
    HTTPScript s;
    // Server and URL lines surround the tested line so only that line can cause an error; on an
    // error the fields are not checked.
    ASSERT_EQ(ParseHTTPScript(std::string("ZT-HTTPServer: gw\n") + c.line + "\nZT-URL: /u\n", s), c.error) << c.line;
    if (c.error != ScriptError::kNone) continue;
    EXPECT_EQ(s.method, c.method) << c.line;
    EXPECT_EQ(s.expectedResult, c.result) << c.line;
  }
}

TEST(ScriptFileTest, LongLinesNoLineEndAndGarbage) {
  // A 1 MB text line, a key after it, and no line end at the close.
  std::string big(1 << 20, 'x');
  SysLogScript s;
  // The 1 MiB line stays whole in the message, and the final key is read even with no line end
  // after it.
  ASSERT_EQ(ParseSysLogScript(big + "\nZT-Server: after", s), ScriptError::kNone);
  EXPECT_EQ(s.message, big);
  EXPECT_EQ(s.server, "after");
  // A 1 MB key value is kept whole where no limit applies.
  SMTPScript m;
  ASSERT_EQ(ParseSMTPScript("ZT-SendTo: " + big, m), ScriptError::kNone);
  EXPECT_EQ(m.sendTo, big);

  // Random bytes: read without harm, whatever they make.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    SysLogScript a;
    SMTPScript b;
    HTTPScript c;
    ParseSysLogScript(garbage, a);
    ParseSMTPScript(garbage, b);
    ParseHTTPScript(garbage, c);
    EXPECT_LE(a.server.size(), 259u);
    EXPECT_EQ(a.server.find('\n'), std::string::npos);
  }
}

// Only space, '%', '&', '+' and '?' are encoded, as '%' and two lowercase hex digits; '=', '/',
// '#' and bytes above 127 pass unchanged.
TEST(ScriptFileTest, EncodeURLText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain-text_1.2~", "plain-text_1.2~"},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"x&y", "x%26y"},
      {"1+1", "1%2b1"},
      {"why?", "why%3f"},
      {" %&+?", "%20%25%26%2b%3f"},
      {"name=value/#=", "name=value/#="},
      {"\xe9t\xe9", "\xe9t\xe9"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeURLText(c.in), c.out) << c.in;
  // Each '?' becomes "%3f", so 1000 of them grow threefold to 3000 bytes.
  std::string worst(1000, '?');
  EXPECT_EQ(EncodeURLText(worst).size(), 3000u);
}

}  // namespace
}  // namespace vlzt
