// The settings of the environment that would otherwise fail in silence: a trace channel name that
// no channel has, and a device list of the virtual scanner that does not exist. Each gives one
// warning line on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

// Writes a warning for each unknown channel in KELVANE_TRACE and for a KELVANE_VIRTUAL_DEVICES that
// names no readable file.
void WarnAboutEnvironment(std::FILE* err);

// Makes `channels` (a comma-separated list, or "all") the trace setting. Call before other threads start.
void SetTraceChannels(const std::string& channels);

// The trace channel names, as the help shows them.
std::string TraceChannelNames();

}  // namespace Kelvane::Tools
