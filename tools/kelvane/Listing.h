// The scanner drivers of the machine: the installed drivers with their models and versions, the
// connected devices, a watch of the devices coming and going, and the installation of a driver
// package. Built on the bridge's scanner lists, monitor and installer.
#pragma once

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

struct ListOptions {
    bool json = false;
    bool namesOnly = false;  // drivers: one name a line, for scripts and the shell's completion
};

void ListDrivers(std::FILE* out, const ListOptions& options);
void ListDevices(std::FILE* out, const ListOptions& options);
// Prints the connected devices whenever they change, until SIGINT or SIGTERM. Returns the exit code.
int WatchDevices(std::FILE* out);
// Runs the installation dialogue of the package folder `package` on the terminal. Returns the exit code.
int InstallPackage(const std::string& package);

}  // namespace Kelvane::Tools
