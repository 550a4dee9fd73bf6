// The camera's connection text: "scheme://user:password@host:port/" with scheme http or https,
// percent-encoded credentials, an IPv6 host in brackets, default ports 80 and 443.
// Declarations only; implemented in libNuvlet.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Talvo {
namespace asio {

struct ConnectionInfo {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets for IPv6
  uint16_t port = 0;
  std::string user;      // decoded
  std::string password;  // decoded; never logged
  std::string path;      // "/" unless the text names another, kept for the caller (with its query)
  // The query's "auth=": "basic" (never Digest), "digest" (never Basic: the password never
  // crosses the network), or "" (Basic up front, Digest once the camera asks for it).
  std::string auth;
  // The query's "tls_fingerprint=": the SHA-256 fingerprint the camera's certificate must have
  // (64 lower-case hex digits; written with or without colons), whatever signs it; "" when none.
  std::string tlsFingerprint;

  bool secure() const { return scheme == "https"; }
  // "host:port" ("[::1]:80" for IPv6): what log lines and Host headers show.
  std::string hostAndPort() const;
  // "http://host:port/": the display form, no credentials.
  std::string display() const;
};

// Thrown by parseConnectionInfo. The message names what is wrong, never the credentials.
class ConnectionTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

ConnectionInfo parseConnectionInfo(const std::string& text);

// The query item `name` of a connection path ("/?a=1&rtsp_port=8554"), still %-encoded; "" when
// absent.
std::string connectionQueryItem(const std::string& path, const std::string& name);

// The display form of a connection text, without credentials; "<invalid address>" when the
// text cannot be parsed (the text itself is never echoed: it may hold a password).
std::string addressStringToDisplay(const std::string& text);

// The endpoint of a host written as an IPv4 or IPv6 address: such a host needs no name lookup,
// and so no resolver thread. False for a name (which must be looked up).
bool literalEndpoint(const ConnectionInfo& info, boost::asio::ip::tcp::endpoint& endpoint);

// Connect (and read guard) time-out used by the camera connections: 5 seconds.
extern const boost::posix_time::time_duration DEFAULT_CONNECT_TIMEOUT;

}  // namespace asio
}  // namespace Talvo
