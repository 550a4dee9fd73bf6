#include "Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CameraUrl.h"
#include "ExitError.h"

namespace qrmhost {
namespace {

// An argument as it may be shown in a message: never with a password in it.
std::string shown(const std::string& argument) { return "'" + withoutCredentials(argument) + "'"; }

const OptionSpec* findOption(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const auto& spec : specs)
    if (name == spec.name) return &spec;
  return nullptr;
}

const CommandSpec* findCommand(const std::vector<CommandSpec>& commands, const std::string& name) {
  for (const auto& command : commands)
    if (name == command.name) return &command;
  return nullptr;
}

int readLogLevel(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
  throw usageError("--log-level takes 0, 1, 2 or 3");
}

void storeGlobal(GlobalOptions& global, const std::string& name, const std::string& value) {
  if (name == "module") {
    if (value.empty()) throw usageError("--module needs a path");
    global.modulePath = value;
  } else if (name == "log-level") {
    global.logLevel = readLogLevel(value);
  } else if (name == "camera") {
    global.camera = value;
  } else if (name == "model") {
    global.model = value;
  } else if (name == "vendor") {
    global.vendor = value;
  } else if (name == "firmware") {
    global.firmware = value;
  }
}

bool isHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

// Walks the arguments once; `argument` is the current one and `next()` takes the following.
class Parser {
 public:
  Parser(int argc, const char* const* argv, const std::vector<CommandSpec>& commands)
      : argc_(argc), argv_(argv), commands_(commands) {}

  CommandLine parse() {
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string argument = argv_[index_];
      if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
        option(argument.substr(2));
      } else {
        word(argument);
      }
    }
    if (!line_.command) throw usageError("no command given (see qrmhost --help)");
    return line_;
  }

 private:
  void option(const std::string& text) {
    const size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const OptionSpec* spec = findOption(globalOptionSpecs(), name);
    const bool global = spec != nullptr;
    if (!spec && line_.command) spec = findOption(line_.command->options, name);
    if (!spec) throw usageError("unknown option " + shown("--" + name) + " (see qrmhost --help)");

    std::string value;
    if (!spec->valueName) {
      if (equals != std::string::npos) throw usageError("--" + name + " takes no value");
    } else if (equals != std::string::npos) {
      value = text.substr(equals + 1);
    } else {
      if (index_ + 1 >= argc_) throw usageError("--" + name + " needs a value (" + spec->valueName + ")");
      value = argv_[++index_];
    }
    if (global) {
      storeGlobal(line_.global, name, value);
    } else {
      if (!spec->repeatable && line_.options.has(name)) throw usageError("--" + name + " given twice");
      line_.options.add(name, value);
    }
  }

  void word(const std::string& argument) {
    if (line_.command) throw usageError("unexpected argument " + shown(argument) + " (see qrmhost --help)");
    line_.command = findCommand(commands_, argument);
    if (!line_.command) throw usageError("unknown command " + shown(argument) + " (see qrmhost --help)");
  }

  const int argc_;
  const char* const* argv_;
  const std::vector<CommandSpec>& commands_;
  int index_ = 1;
  CommandLine line_;
};

}  // namespace

const std::vector<OptionSpec>& globalOptionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"module", "PATH",
       "the driver module to load (default: ../lib/Orsel.Vantrel.qrm from\nqrmhost's folder, or "
       "../lib/orsel/Orsel.Vantrel.qrm)"},
      {"log-level", "0..3",
       "the lowest level of module messages shown on stderr: 0 debug, 1 info,\n"
       "2 warning (default), 3 error"},
      {"camera", "URL", "the camera: scheme://user:password@host:port/ with scheme http or https"},
      {"model", "M", "the camera model, e.g. VX-S10"},
      {"vendor", "V", "the camera vendor (default Vantrel)"},
      {"firmware", "F", "the camera firmware version (default empty)"},
  };
  return specs;
}

const std::string* CommandOptions::value(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() || found->second.empty() ? nullptr : &found->second.back();
}

std::vector<std::string> CommandOptions::all(const std::string& name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>() : found->second;
}

double CommandOptions::seconds(const std::string& name, double fallback) const {
  const std::string* text = value(name);
  if (!text) return fallback;
  char* end = nullptr;
  const double number = std::strtod(text->c_str(), &end);
  if (text->empty() || *end != '\0' || !std::isfinite(number) || number < 0 || number > 1e6)
    throw usageError("--" + name + " takes a number of seconds");
  return number;
}

unsigned long CommandOptions::count(const std::string& name, unsigned long fallback, unsigned long minimum) const {
  const std::string* text = value(name);
  if (!text) return fallback;
  errno = 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text->c_str(), &end, 10);
  const bool digitsOnly = !text->empty() && std::strspn(text->c_str(), "0123456789") == text->size();
  if (!digitsOnly || errno != 0 || *end != '\0' || number < minimum || number > 0xFFFFFFFFul)
    throw usageError("--" + name + " takes a whole number from " + std::to_string(minimum));
  return number;
}

CommandLine parseCommandLine(int argc, const char* const* argv, const std::vector<CommandSpec>& commands) {
  for (int i = 1; i < argc; ++i) {
    if (isHelp(argv[i])) {
      CommandLine line;
      line.help = true;
      return line;
    }
  }
  return Parser(argc, argv, commands).parse();
}

}  // namespace qrmhost
