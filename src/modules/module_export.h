// Modules are built with hidden symbols; only their entry points are exported.
#pragma once

#define TAVRIN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
