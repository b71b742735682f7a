// The HTTP client's containers, URL handling and form encoding.
#include "ByteData.h"
#include "CkByteData.h"
#include "CkHttpRequest.h"
#include "CkString.h"
#include "HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CkByteDataTest, AppendRemoveAndEdges) {
  CkByteData d;
  EXPECT_NE(d.getData(), nullptr);
  d.append2("arfd", 4);
  d.append2(nullptr, 0);
  d.appendChar('\0');
  d.appendChar('x');
  EXPECT_EQ(mt::Bytes(d), std::string("arfd\0x", 6));
  d.removeChunk(0, 4);  // the block marker
  EXPECT_EQ(mt::Bytes(d), std::string("\0x", 2));
  d.removeChunk(1, 100);  // past the end: cut there
  EXPECT_EQ(mt::Bytes(d), std::string("\0", 1));
  d.removeChunk(5, 1);  // starting past the end: nothing
  EXPECT_EQ(d.getSize(), 1u);
  d.clear();
  EXPECT_EQ(d.getSize(), 0u);
}

TEST(CkByteDataTest, EncodesHexAndBase64) {
  CkByteData d;
  d.append2("\x00\x7F\xFF\xA5", 4);
  CkString s;
  s.append("old");
  ASSERT_TRUE(d.encode("hex", s));
  EXPECT_STREQ(s.getString(), "007FFFA5");
  ASSERT_TRUE(d.encode("base64", s));
  EXPECT_STREQ(s.getString(), "AH//pQ==");
  EXPECT_FALSE(d.encode("rot13", s));
  EXPECT_STREQ(s.getString(), "AH//pQ==");
}

TEST(CkStringTest, Base64OfTheBytesInUtf8) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : cases) {
    CkString s;
    s.append(in);
    ASSERT_TRUE(s.base64Encode("utf-8"));
    EXPECT_STREQ(s.getString(), out) << in;
  }
  CkString bytes;
  bytes.appendN("\x00\xFF", 2);  // bytes the way a scrambled token can hold them
  ASSERT_TRUE(bytes.base64Encode("UTF-8"));
  EXPECT_STREQ(bytes.getString(), "AP8=");
  CkString other;
  other.append("x");
  EXPECT_FALSE(other.base64Encode("utf-16"));
  EXPECT_STREQ(other.getString(), "x");
}

TEST(HttpUrlTest, SchemeHostAndPort) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://cdn.example/vq/data/vq.xml", true, false, "cdn.example", 80},
      {"https://cdn.example/vq.xml", true, true, "cdn.example", 443},
      {"HTTPS://CDN.example:8443/x", true, true, "CDN.example", 8443},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
      {"https://[::1]:9443/a?b=c", true, true, "::1", 9443},
      {"http://user:secret@host/x", true, false, "host", 80},
      {"ftp://host/x", false, false, "", 0},
      {"//host/x", false, false, "", 0},
      {"/vq.xml", false, false, "", 0},
      {"http://", false, false, "", 0},
      {"http://host:0/", false, false, "", 0},
      {"http://host:65536/", false, false, "", 0},
      {"http://ex%41mple/", true, false, "exAmple", 80},  // the host comes decoded
      {"http://a%252eb/", false, false, "", 0},           // ... and would decode again
      {"http://%7f/", false, false, "", 0},
      {"", false, false, "", 0},
  };
  for (const Case& c : cases) {
    HttpUrl u;
    ASSERT_EQ(ParseHttpUrl(c.url, &u), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_STREQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
  }
  EXPECT_FALSE(ParseHttpUrl(nullptr, nullptr));
}

TEST(HttpUrlTest, ResolvesRedirectTargets) {
  const char* base = "http://cdn.example:8080/vq/data/VQ_01.bin?x=1";
  const std::pair<const char*, const char*> cases[] = {
      {"https://other.example/a", "https://other.example/a"},
      {"/moved/VQ_01.bin", "http://cdn.example:8080/moved/VQ_01.bin"},
      {"VQ_02.bin", "http://cdn.example:8080/vq/data/VQ_02.bin"},
      {"../updater/vqupd.xml", "http://cdn.example:8080/vq/updater/vqupd.xml"},
      {"//mirror.example:81/f", "http://mirror.example:81/f"},
      {"?y=2", "http://cdn.example:8080/vq/data/VQ_01.bin?y=2"},
  };
  for (auto [location, expected] : cases) {
    char out[512];
    ASSERT_TRUE(ResolveHttpUrl(base, location, out, sizeof(out))) << location;
    EXPECT_STREQ(out, expected) << location;
  }
  char out[512];
  EXPECT_FALSE(ResolveHttpUrl(base, "ftp://x/y", out, sizeof(out)));
  EXPECT_FALSE(ResolveHttpUrl(base, "file:///etc/passwd", out, sizeof(out)));
  char tiny[8];
  EXPECT_FALSE(ResolveHttpUrl(base, "/a", tiny, sizeof(tiny)));
}

// Which links may reach the browser or the game's command line.
TEST(HttpUrlTest, OnlyPlainAbsoluteWebAddressesAreSafeLinks) {
  const std::string longest = "https://s.example/" + std::string(kMaxLinkLength - 18, 'a');
  ASSERT_EQ(longest.size(), kMaxLinkLength);
  const struct {
    std::string link;
    bool safe;
  } cases[] = {
      {"https://survey.example/q?id=7&lang=en#top", true},
      {"http://survey.example:8080/", true},
      {"HTTPS://Survey.Example/x", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"https://", false},
      {"https:///path", false},
      {"//survey.example/x", false},
      {"/relative/path", false},
      {"ftp://survey.example/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"httpsx://survey.example/", false},
      {" https://survey.example/", false},
      {"https://survey.example/a b", false},
      {"https://survey.example/a\tb", false},
      {"https://survey.example/a\nb", false},
      {"https://survey.example/\x7f", false},
      {"https://survey.example/\"-steam", false},
      {"https://survey.example/'x'", false},
      {"https://survey.example/a\\\"", false},
      {"https://survey.example/\xc3\xa9", true},  // UTF-8 is left to the browser
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeLink(c.link), c.safe) << c.link;
}

TEST(CkHttpRequestTest, PathQueryHeadersAndForm) {
  CkHttpRequest r;
  EXPECT_EQ(r.HttpVerb(), "GET");
  ASSERT_TRUE(r.SetFromUrl("https://host:1/vq/data/vq.xml?a=1&b=2#frag"));
  EXPECT_EQ(r.Path(), "/vq/data/vq.xml?a=1&b=2");
  ASSERT_TRUE(r.SetFromUrl("http://host"));
  EXPECT_EQ(r.Path(), "/");
  EXPECT_FALSE(r.SetFromUrl("not a url"));
  EXPECT_EQ(r.Path(), "/");

  r.AddHeader("Range", "bytes=0-3");
  r.AddHeader("X-Evil", "a\r\nCookie: b");  // would smuggle a header line
  r.AddHeader("Bad:Name", "v");
  ASSERT_EQ(r.Headers().size(), 1u);
  EXPECT_EQ(r.Headers()[0].second, "bytes=0-3");

  r.put_HttpVerb("POST");
  r.put_HttpVerb("GET /x");  // not a verb: ignored
  EXPECT_EQ(r.HttpVerb(), "POST");
  r.put_Path("api/api_Login.aspx");
  EXPECT_EQ(r.Path(), "/api/api_Login.aspx");
  r.AddParam("username", "a b&c=d");
  r.AddParam("password", "\xC3\xA9+%");
  r.AddParam("empty", "");
  EXPECT_EQ(r.FormBody(), "username=a+b%26c%3Dd&password=%C3%A9%2B%25&empty=");
}

}  // namespace
