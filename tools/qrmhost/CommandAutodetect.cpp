// `autodetect ADDRESS`: which camera answers at an address.
#include <chrono>
#include <memory>
#include <string>

#include "Commands.h"
#include "ExitError.h"
#include "Handlers.h"
#include "Host.h"

namespace qrmhost {

namespace {

// The module's own request time-out is 30 s; this only guards against a module that never reports.
constexpr auto kReportDeadline = std::chrono::seconds(40);

int runAutodetect(Host& host, const std::string& address) {
  auto& reporter = host.keep<AutodetectReporter>(host.console(), host.stopRequest());
  std::unique_ptr<Talvo::GDRV::IAutodetect, void (*)(Talvo::GDRV::IAutodetect*)> tool(
      host.module().module().CreateAutodetect(&reporter), [](Talvo::GDRV::IAutodetect* t) {
        if (t) t->Destroy();
      });
  if (!tool) throw ExitError(kExitUsage, "the module has no autodetect tool");
  tool->Start(address.c_str());
  if (!host.stopRequest().waitUntil(Clock::now() + kReportDeadline))
    host.console().message("qrmhost: the autodetect tool did not report within 40 s");
  tool->Stop();
  return cameraOutcome(reporter.detected());
}

}  // namespace

void declareAutodetect(CLI::App& app, CommandRun& chosen) {
  auto* command =
      app.add_subcommand("autodetect",
                         "Asks ADDRESS (a connection text as for --camera) which camera answers there and\n"
                         "prints {\"kind\":\"autodetect\",\"brand\":...,\"model\":...,\"firmware\":...} or\n"
                         "{\"kind\":\"autodetect\",\"error\":N}.");
  auto address = std::make_shared<std::string>();
  command->add_option("ADDRESS", *address, "http://user:password@host:port/")->required();
  command->callback([&chosen, address] { chosen = [address](Host& host) { return runAutodetect(host, *address); }; });
}

}  // namespace qrmhost
