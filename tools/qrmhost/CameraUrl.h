// The --camera connection text: "http://user:password@host:port/". It is handed to the module as
// given; qrmhost itself only ever shows the display form, which carries no credentials.
#pragma once

#include <optional>
#include <string>

namespace qrmhost {

struct CameraUrl {
  std::string scheme;    // "http" or "https", lower case
  std::string hostPort;  // "host" or "host:port"
  std::string path;      // "/" when none was given
  bool hasCredentials = false;

  // "http://host:port/path", without user or password.
  std::string display() const { return scheme + "://" + hostPort + path; }
};

// Null when `text` is not an http or https address with a host (and a port from 1 to 65535).
std::optional<CameraUrl> parseCameraUrl(const std::string& text);

// `text` with whatever stands between "://" and the last '@' removed, so that a mistyped argument
// can be echoed in an error message without its password.
std::string withoutCredentials(const std::string& text);

}  // namespace qrmhost
