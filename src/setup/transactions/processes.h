#pragma once

#include <string>

namespace lumaret {

// True when a process that cannot be inspected may still belong to the product, judged by the
// file name of its executable alone: ASCII-lower-cased, it begins with "lumaret" or
// "halvarde", or it is "electron.exe". Pure; any thread.
bool product_process_name(const std::string& executable_name);

}  // namespace lumaret
