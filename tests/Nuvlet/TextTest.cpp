// Texts of the utility library (Base64 and percent-coding are also compiled into the simulator):
// numbers read whatever the locale and time stamps; connection texts: what is accepted, what is
// refused, and that no password leaks.
#include "host/Nuvlet/Base64.h"
#include "host/Nuvlet/Connection.h"
#include "host/Nuvlet/PercentEncoding.h"
#include "host/Nuvlet/NumberText.h"
#include "host/Nuvlet/Time.h"

#include <gtest/gtest.h>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Talvo::Utility;

TEST(Base64, KnownVectorsRoundTrip) {
  // From RFC 4648, section 10, and bytes outside ASCII; OpenSSL does the work, these pin its use.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {std::string("\0\xff\xfe", 3), "AP/+"},
                                                         {"admin:p@ss:w", "YWRtaW46cEBzczp3"}};
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
  for (const char* bad : {"Zg=", "Zg=a", "Zm9v Yg==", "Zm9*"}) EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

TEST(PercentEncoding, DecodeAndEncode) {
  EXPECT_EQ(percentDecode("p%40ss%2Fw%25+x%41"), "p@ss/w%+xA");  // '+' stays '+'
  EXPECT_EQ(percentDecode("a%zz%4%41", BadEscape::KeepAsWritten), "a%zz%4A");
  EXPECT_EQ(percentEncode("30+50 a/b~c-d_e.f\xff"), "30%2B50%20a%2Fb~c-d_e.f%FF");
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  EXPECT_EQ(percentDecode(percentEncode(everyByte)), everyByte);
}

// A global locale that writes decimals with a comma, as some hosts set.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(StringToDoubleTest, ReadsWholeTextWhateverTheLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  EXPECT_DOUBLE_EQ(stringToDouble("2.5"), 2.5);
  std::locale::global(previous);
  EXPECT_DOUBLE_EQ(stringToDouble(" -1e3 "), -1000.0);
  EXPECT_DOUBLE_EQ(stringToDouble("\t42\n"), 42.0);
  for (const char* bad : {"", "   ", "abc", "2.5x", "1,5", "1e999", "2 3"})
    EXPECT_THROW(stringToDouble(bad), std::invalid_argument) << bad;
}

TEST(TimeTest, TimestampTextIsUtcWithMilliseconds) {
  EXPECT_EQ(timestampToString(1796560200123ull), "2026-12-06T12:30:00.123Z");
  EXPECT_EQ(timestampToString(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(timestampToString(951782400007ull), "2000-02-29T00:00:00.007Z");
}

using namespace Talvo::asio;

// scheme, host, port, [user|password], path, what is shown and, for an address (connected as it
// is, while a name goes to the lookup), "= address port".
std::string fields(const ConnectionInfo& info) {
  boost::asio::ip::tcp::endpoint at;
  const bool address = literalEndpoint(info, at);
  return info.scheme + " " + info.host + " " + std::to_string(info.port) + " [" + info.user + "|" + info.password +
         "] " + info.path + " " + info.display() +
         (address ? " = " + at.address().to_string() + " " + std::to_string(at.port()) : "");
}

TEST(ConnectionTextTest, ParsesGoodTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cam.local", "http cam.local 80 [|] / http://cam.local:80/"},
      {"HTTPS://127.0.0.1", "https 127.0.0.1 443 [|] / https://127.0.0.1:443/ = 127.0.0.1 443"},
      {"http://admin:secret@127.0.0.1:8080/x/y?z=1",
       "http 127.0.0.1 8080 [admin|secret] /x/y?z=1 http://127.0.0.1:8080/ = 127.0.0.1 8080"},
      {"http://us%3Aer:p%40ss%2Fw%25@host/", "http host 80 [us:er|p@ss/w%] / http://host:80/"},
      {"http://admin:p@ss@host:81/", "http host 81 [admin|p@ss] / http://host:81/"},
      {"http://[::1]:8080/", "http ::1 8080 [|] / http://[::1]:8080/ = ::1 8080"},
      {"http://[2001:db8::7]:8080", "http 2001:db8::7 8080 [|] / http://[2001:db8::7]:8080/ = 2001:db8::7 8080"},
      {"http://localhost:8080", "http localhost 8080 [|] / http://localhost:8080/"},
      {"http://127.1:8080", "http 127.1 8080 [|] / http://127.1:8080/"},
      {"https://u:p@[fe80::1%25eth0]", "https fe80::1%25eth0 443 [u|p] / https://[fe80::1%25eth0]:443/"},
      {"http://viewer@host", "http host 80 [viewer|] / http://host:80/"},
      {"http://:pw@host", "http host 80 [|pw] / http://host:80/"},
      {"  http://host:65535  ", "http host 65535 [|] / http://host:65535/"},
      {"http://host:1", "http host 1 [|] / http://host:1/"},
      // A query without a path; a raw '?' in the password stays the password's.
      {"http://u:p?w@host:81?auth=digest", "http host 81 [u|p?w] /?auth=digest http://host:81/"}};
  for (const auto& [text, expected] : cases) {
    const ConnectionInfo info = parseConnectionInfo(text);
    EXPECT_EQ(fields(info), expected) << text;
    EXPECT_EQ(info.secure(), info.scheme == "https") << text;
  }
}

TEST(ConnectionTextTest, QueryItems) {
  const ConnectionInfo info =
      parseConnectionInfo("https://u:p@host/?rtsp_port=554&auth=digest&tls_fingerprint=21%3AB1" + std::string(30, ':') +
                          std::string(60, 'F'));
  EXPECT_EQ(info.auth, "digest");
  EXPECT_EQ(info.tlsFingerprint, "21b1" + std::string(60, 'f'));
  EXPECT_EQ(parseConnectionInfo("http://host/?auth=basic").auth, "basic");
  EXPECT_EQ(parseConnectionInfo("http://host/").tlsFingerprint, "");
}

// A part of the error text, and the texts refused with it.
TEST(ConnectionTextTest, RefusesBadTextsNamingTheProblem) {
  const std::string fingerprint = "https://host/?tls_fingerprint=";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"unsupported scheme 'ftp'", {"ftp://host/"}},
      {"no scheme", {"host:80", ""}},
      {"empty host", {"http://", "http://user:pw@/", "http://:80", "http://[]:80"}},
      {"bad port", {"http://host:0", "http://host:65536", "http://host:8x", "http://host:"}},
      {"unclosed", {"http://[::1"}},
      {"after the IPv6 host", {"http://[::1]x"}},
      {"brackets", {"http://::1/"}},
      {"bad character", {"http://ho st/"}},
      {"%-escape in the user name", {"http://u%zz:pw@host"}},
      {"%-escape in the password", {"http://u:p%4@host", "http://u:p%@host"}},
      {"auth must be basic or digest", {"http://host/?auth=ntlm"}},
      {"tls_fingerprint must be 64 hex digits",
       {fingerprint + "AB:CD", fingerprint + std::string(64, 'g'), fingerprint + std::string(66, 'a')}}};
  for (const auto& [problem, texts] : cases)
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      try {
        parseConnectionInfo(text);
        ADD_FAILURE() << "accepted";
      } catch (const ConnectionTextError& e) {
        EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
      }
      EXPECT_EQ(addressStringToDisplay(text), "<invalid address>");
    }
}

TEST(ConnectionTextTest, NeverShowsCredentials) {
  for (const char* text :
       {"http://operator:Xq7pw@127.0.0.1/", "ftp://operator:Xq7pw@127.0.0.1/", "http://operator:Xq7pw@127.0.0.1:99999/",
        "http://operator:Xq7pw@", "http://operator:Xq7pw@[::1", "http://operator:Xq7pw%zz@127.0.0.1",
        "http://operator:Xq7pw@h@st:80/", "Xq7pw://operator@127.0.0.1", "http://operator:Xq7pw/x@127.0.0.1/",
        "https://operator:Xq7pw@[::1]:8443/a"}) {
    std::string shown = addressStringToDisplay(text);
    try {
      const ConnectionInfo info = parseConnectionInfo(text);
      shown += " " + info.display() + " " + info.hostAndPort();
    } catch (const ConnectionTextError& e) {
      shown += std::string(" ") + e.what();
    }
    for (const char* secret : {"Xq7pw", "xq7pw", "operator"}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

}  // namespace
