#pragma once
// What the COM server knows about itself: its own module, and the counts
// behind DllCanUnloadNow. The counts are the only state shared between the
// threads of a process (any apartment may create objects), so they are
// atomic.

#include <windows.h>

#include <string>

namespace kalvora::com {

/// The module (kalvora.dll) that holds this code.
HMODULE this_module();

/// The full path of this_module().
std::wstring module_path();

/// Counts an object made; the first one pins the module in the process.
void object_created();
/// Counts an object released.
void object_released();

/// Counts IClassFactory::LockServer calls: +1 for a lock, -1 for an unlock.
void change_server_locks(long change);

/// Whether no objects and no factory locks remain.
bool server_unused();

}  // namespace kalvora::com
