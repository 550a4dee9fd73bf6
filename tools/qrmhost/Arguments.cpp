#include "Arguments.h"

#include <algorithm>
#include <cmath>

#include "Commands.h"
#include "ExitError.h"
#include "host/Nuvlet/Connection.h"

namespace qrmhost {
namespace {

// An argument as it may be shown in a message: an address only in its display form, an option
// without its value (either may hold a password).
std::string shown(const std::string& argument) {
  if (argument.find("://") != std::string::npos && argument.compare(0, 2, "--") != 0)
    return "'" + Talvo::asio::addressStringToDisplay(argument) + "'";
  return "'" + argument.substr(0, argument.find('=')) + "'";
}

// CLI11's texts may span lines; the usage error is one.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

void declareGlobalOptions(CLI::App& app, GlobalOptions& global) {
  app.add_option("--module", global.modulePath,
                 "the driver module to load (default: ../lib/Orsel.Vantrel.qrm from\n"
                 "qrmhost's folder, or ../lib/orsel/Orsel.Vantrel.qrm)")
      ->type_name("PATH");
  app.add_option("--log-level", global.logLevel,
                 "the lowest level of module messages shown on stderr: 0 debug, 1 info,\n"
                 "2 warning (default), 3 error")
      ->type_name("0..3")
      ->check(CLI::Range(0, 3).description(""));
  app.add_option_function<std::string>(
         "--camera", [&global](const std::string& text) { global.camera = text; },
         "the camera: scheme://user:password@host:port/ with scheme http or https")
      ->type_name("URL");
  app.add_option("--model", global.model, "the camera model, e.g. VX-S10")->type_name("M");
  app.add_option("--vendor", global.vendor, "the camera vendor (default Vantrel)")->type_name("V");
  app.add_option("--firmware", global.firmware, "the camera firmware version (default empty)")->type_name("F");
}

}  // namespace

CLI::Validator finiteRange(double low, double high) {
  return CLI::Validator(
      [low, high](const std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value))
          return "'" + text + "' is not a finite number";
        if (value < low || value > high)
          return "'" + text + "' is outside " + CLI::detail::to_string(low) + ".." + CLI::detail::to_string(high);
        return std::string();
      },
      "");
}

CLI::Option* addSecondsOption(CLI::App& command, double& seconds, const std::string& help) {
  return command.add_option("--seconds", seconds, help)->type_name("N")->check(finiteRange(0.0, 1e6));
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app(
      "qrmhost - loads a driver module as a video-management host does and prints what it reports.\n"
      "Output: one JSON object per line on stdout, each with a \"kind\" field; the module's log\n"
      "on stderr as \"[level] file:line function: message\".\n",
      "qrmhost");
  app.set_help_flag("-h,--help", "this text; after a command, the command's help");
  app.footer(
      "Exit status: 0 done (also when the camera did not answer: the output says why);\n"
      "2 bad command line, module that will not load, unknown model or unreadable repository;\n"
      "1 any other failure of qrmhost itself.");
  app.require_subcommand(1);
  app.fallthrough();   // global options may follow the command
  app.allow_extras();  // reported below, without what they may carry
  app.get_formatter()->column_width(30);
  declareGlobalOptions(app, line.global);
  for (const CommandDeclaration declare : commandDeclarations()) declare(app, line.run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // After a command, that command's help; else everything.
    line.help = app.get_subcommands().empty() ? app.help("", CLI::AppFormatMode::All) : app.help();
    return line;
  } catch (const CLI::ParseError& error) {
    const bool noCommand = app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&error);
    const auto extras = app.remaining(true);
    if (extras.empty())
      throw usageError((noCommand ? std::string("no command given") : oneLine(error.what())) + " (see qrmhost --help)");
  }
  const auto extras = app.remaining(true);
  if (!extras.empty()) throw usageError("unexpected argument " + shown(extras.front()) + " (see qrmhost --help)");
  return line;
}

}  // namespace qrmhost
