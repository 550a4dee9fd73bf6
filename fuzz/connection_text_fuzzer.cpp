// The connection text a host hands over ("scheme://user:password@host:port/path"), any bytes:
// it parses or is refused with ConnectionTextError, and what it shows never holds the
// credentials (the display form has no '@').
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/Nuvlet/Connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = Talvo::asio::addressStringToDisplay(text);
  if (shown.find('@') != std::string::npos) std::abort();
  try {
    const auto info = Talvo::asio::parseConnectionInfo(text);
    if (info.scheme != "http" && info.scheme != "https") std::abort();
    if (info.port == 0 || info.host.empty() || info.path.empty() || info.path[0] != '/') std::abort();
    if (shown != info.display()) std::abort();
  } catch (const Talvo::asio::ConnectionTextError&) {
    if (shown != "<invalid address>") std::abort();
  }
  return 0;
}
