// kelvane-run: the project's main job. Loads a native driver module by name through the bridge,
// initialises it and prints what it is and which tags it offers.
#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "binding/RetVal.h"
#include "tools/kelvane-run/DriverReport.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace Kelvane;
    CLI::App app{"Loads a native driver by name, initialises it and prints its description and tags."};
    std::string driverName = "sampledrv";
    bool noChoices = false;
    app.add_option("-d,--driver", driverName, "driver name (a module keldrv_<name>.so in the driver directory)");
    app.add_flag("--no-choices", noChoices, "do not list the allowed values of each tag");
    CLI11_PARSE(app, argc, argv);

    try {
        Drivers::KelDflt::Init();
        auto driver = Drivers::KelDriverHandle::Create(driverName);
        Drivers::RetVal{*driver, Drivers::KelDflt::KelDrvInitialize(*driver, driverName, 0)};
        Tools::WriteDriverReport(stdout, driverName, *driver, {.showChoices = !noChoices});
        return 0;
    } catch (const KelException& e) {
        fmt::print(stderr, "kelvane-run: {0} (error {1}){2}\n", e.Message(), e.ErrCode(),
                   e.DriverDescription() ? ": " + *e.DriverDescription() : std::string());
        return 1;
    } catch (const std::exception& e) {
        fmt::print(stderr, "kelvane-run: {0}\n", e.what());
        return 1;
    }
}
