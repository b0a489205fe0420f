#pragma once

#include <windows.h>

namespace zq {
// The module's instance handle, kept from load; it locates the string table and the dialog template.
HINSTANCE ModuleInstance();
} // namespace zq
