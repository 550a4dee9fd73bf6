// zelta-dump's camera URL: "http://user:password@host:port/path" as qrmhost's --camera takes it.
// The credentials are split off (the SDK gets them through its authorisation handler); what is
// shown of the URL never holds the password.
#pragma once

#include <optional>
#include <string>

namespace zeltadump {

struct CameraUrl {
  std::string streamUrl;  // for the SDK: scheme, host, port, path and query, no credentials
  std::string shown;      // for messages: "http://host:port/"
  std::string user;
  std::string password;
};

struct CameraUrlParse {
  std::optional<CameraUrl> url;
  std::string error;  // what is wrong, never the text itself (it may hold the password)
};

// An empty path or "/" means the event stream "/control/eventstream.jpg".
CameraUrlParse parseCameraUrl(const std::string& text);

}  // namespace zeltadump
