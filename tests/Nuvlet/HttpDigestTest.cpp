// Camera authorisation: the challenges a camera sends, the Digest answers of RFC 7616 (MD5 and
// SHA-256) and RFC 2617, and what each camera's requests carry before and after its challenge.
#include "Nuvlet/include/HttpDigest.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Talvo::http::Challenge;
using Talvo::http::DigestAuthorization;

Talvo::asio::ConnectionInfo camera(const std::string& text) { return Talvo::asio::parseConnectionInfo(text); }

const std::string kWww = "WWW-Authenticate";

TEST(HttpChallenges, EveryHeaderLineWithQuotedAndPlainParameters) {
  const auto challenges = Talvo::http::challengesOf(
      {{kWww, "Basic realm=\"cam\""},
       {kWww, "Digest realm=\"cam, one\", nonce=\"ab\\\"c\", qop=\"auth,auth-int\", algorithm=MD5"}});
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_EQ(challenges[0].scheme, "basic");
  EXPECT_EQ(challenges[0].params.at("realm"), "cam");
  EXPECT_EQ(challenges[1].scheme, "digest");
  EXPECT_EQ(challenges[1].params.at("realm"), "cam, one");
  EXPECT_EQ(challenges[1].params.at("nonce"), "ab\"c");
  std::string many = "Digest ";
  for (int i = 0; i < 100; ++i) many += "p" + std::to_string(i) + "=1, ";
  EXPECT_EQ(Talvo::http::parseChallenge(many).params.size(), Talvo::http::kMaxChallengeParams);
}

// RFC 7616, section 3.9.1, for both algorithms; RFC 2617, section 3.5, without an algorithm.
TEST(DigestAuthorization, AnswersAsTheRfcExamples) {
  const Challenge rfc7616{"digest",
                          {{"realm", "http-auth@example.org"},
                           {"qop", "auth, auth-int"},
                           {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
                           {"opaque", "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"}}};
  const struct {
    const char* algorithm;
    const char* response;
  } cases[] = {{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
               {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}};
  for (const auto& c : cases) {
    DigestAuthorization auth("Mufasa", "Circle of Life");
    auth.setClientNonce("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    Challenge challenge = rfc7616;
    challenge.params["algorithm"] = c.algorithm;
    ASSERT_TRUE(auth.accept({Challenge{"basic", {{"realm", "x"}}}, challenge})) << c.algorithm;
    const std::string header = auth.header("GET", "/dir/index.html");
    EXPECT_NE(header.find(std::string("response=\"") + c.response + "\""), std::string::npos) << header;
    EXPECT_NE(header.find("nc=00000001"), std::string::npos) << header;
    EXPECT_NE(header.find(std::string("algorithm=") + c.algorithm), std::string::npos) << header;
    EXPECT_NE(auth.header("GET", "/dir/index.html").find("nc=00000002"), std::string::npos);
  }
  DigestAuthorization rfc2617("Mufasa", "Circle Of Life");
  rfc2617.setClientNonce("0a4f113b");
  ASSERT_TRUE(rfc2617.accept({Challenge{"digest",
                                        {{"realm", "testrealm@host.com"},
                                         {"qop", "auth,auth-int"},
                                         {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
                                         {"opaque", "5ccc069c403ebaf9f0171e9517f40e41"}}}}));
  const std::string header = rfc2617.header("GET", "/dir/index.html");
  EXPECT_NE(header.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << header;
  EXPECT_NE(header.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos) << header;
}

TEST(DigestAuthorization, PrefersSha256AndAnswersNothingItCannot) {
  DigestAuthorization auth("admin", "s3cr@t");
  EXPECT_FALSE(auth.accept({Challenge{"negotiate", {}}, Challenge{"digest", {{"nonce", "n"}, {"algorithm", "SHA-512"}}},
                            Challenge{"digest", {{"nonce", "n"}, {"qop", "auth-int"}}}, Challenge{"digest", {}}}));
  EXPECT_EQ(auth.header("DESCRIBE", "rtsp://h/x"), "");
  ASSERT_TRUE(auth.accept(
      {Challenge{"digest", {{"nonce", "m"}}}, Challenge{"digest", {{"nonce", "s"}, {"algorithm", "sha-256"}}}}));
  EXPECT_NE(auth.header("GET", "/").find("nonce=\"s\""), std::string::npos);
  ASSERT_TRUE(auth.accept({Challenge{"basic", {{"realm", "x"}}}}));
  EXPECT_EQ(auth.header("DESCRIBE", "rtsp://h/x"), "Basic YWRtaW46czNjckB0");

  // Camera text goes back quoted, and text that would break the header is not answered.
  EXPECT_FALSE(auth.accept({Challenge{"digest", {{"nonce", "n\r\nX-Injected: 1"}}}}));
  ASSERT_TRUE(auth.accept({Challenge{"digest", {{"nonce", "n"}, {"realm", "a\"b\\c"}}}}));
  EXPECT_NE(auth.header("GET", "/").find("realm=\"a\\\"b\\\\c\""), std::string::npos) << auth.header("GET", "/");
  DigestAuthorization lineBreak("ad\r\nmin", "pw");
  ASSERT_TRUE(lineBreak.accept({Challenge{"digest", {{"nonce", "n"}}}}));
  EXPECT_EQ(lineBreak.header("GET", "/"), "");
}

// What a camera's requests carry: Basic up front unless "?auth=digest", Digest once the camera
// asked for it, for every request to that camera (and only that one); "?auth=basic" never
// answers a challenge.
TEST(CameraAuthorization, BasicUpFrontDigestAfterTheChallengePerCamera) {
  Talvo::http::forgetCameraChallenges();
  const auto plain = camera("http://admin:pw@10.0.0.1:80/");
  const auto digestOnly = camera("http://admin:pw@10.0.0.1:80?auth=digest");
  const auto basicOnly = camera("http://admin:pw@10.0.0.2/?auth=basic");
  const auto other = camera("http://admin:pw@10.0.0.3/");
  EXPECT_EQ(Talvo::http::cameraAuthorization(plain, "GET", "/"), "Basic YWRtaW46cHc=");
  EXPECT_EQ(Talvo::http::cameraAuthorization(digestOnly, "GET", "/"), "") << "no Basic, ever";
  EXPECT_EQ(Talvo::http::cameraAuthorization(camera("http://10.0.0.1/"), "GET", "/"), "") << "no user";

  const Talvo::http::HttpHeaders challenge{{kWww, "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\""}};
  EXPECT_FALSE(Talvo::http::acceptCameraChallenges(basicOnly, challenge));
  EXPECT_FALSE(Talvo::http::acceptCameraChallenges(plain, {{kWww, "Basic realm=\"cam\""}}));
  ASSERT_TRUE(Talvo::http::acceptCameraChallenges(plain, challenge));
  for (const auto& info : {plain, digestOnly}) {
    const std::string header = Talvo::http::cameraAuthorization(info, "GET", "/control/control?list");
    EXPECT_EQ(header.rfind("Digest username=\"admin\", realm=\"cam\", nonce=\"n1\", uri=\"/control/control?list\"", 0),
              0u)
        << header;
  }
  EXPECT_NE(Talvo::http::cameraAuthorization(plain, "GET", "/").find("nc=00000003"), std::string::npos)
      << "one count per request, whichever device sends it";
  ASSERT_TRUE(Talvo::http::acceptCameraChallenges(plain, challenge)) << "side by side: the same challenge again";
  EXPECT_NE(Talvo::http::cameraAuthorization(plain, "GET", "/").find("nc=00000004"), std::string::npos);
  EXPECT_EQ(Talvo::http::cameraAuthorization(other, "GET", "/"), "Basic YWRtaW46cHc=");
  EXPECT_EQ(Talvo::http::cameraAuthorization(camera("http://admin:new@10.0.0.1/"), "GET", "/"), "Basic YWRtaW46bmV3")
      << "another password: the old challenge's answer would be wrong";
  Talvo::http::forgetCameraChallenges();
}

}  // namespace
