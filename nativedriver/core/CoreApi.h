// Marks what the framework core exports: its classes and functions. Everything else (helpers in
// unnamed namespaces and Detail namespaces) stays inside libkelcore.
#pragma once

#define KELCORE_API __attribute__((visibility("default")))
