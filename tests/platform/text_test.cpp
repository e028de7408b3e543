// Texts from outside written into pages: markup and quotes become character references, so
// that a log line holding a script shows as text.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace vlzt::platform {
namespace {

TEST(EscapeHtmlTest, MarkupAndQuotesBecomeReferences) {
  EXPECT_EQ(EscapeHtml("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
  EXPECT_EQ(EscapeHtml("plain 10.0.0.1 \xc3\xa9"), "plain 10.0.0.1 \xc3\xa9");
  std::string out = "<b>";
  AppendEscapedHtml(out, "a<b");
  EXPECT_EQ(out, "<b>a&lt;b");
}

}  // namespace
}  // namespace vlzt::platform
