#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win_util.h"

// Starting helper processes of the Windows test support.
namespace lumaret::test::win {

// The standard handles a child gets; a null handle leaves it without that stream.
struct StdHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

struct Started {
  platform::win::Handle process;
  DWORD id = 0;
};

// The command line that CommandLineToArgvW splits into exactly `arguments` (UTF-8).
std::wstring command_line(const std::vector<std::string>& arguments);

// Starts `program` with `arguments` after its own name, without a window. The child inherits
// the given standard handles and no other handle. Throws std::runtime_error when it cannot be
// started.
Started start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const StdHandles& handles);

// A pipe: the child's end inheritable, this process's end not.
struct Pipe {
  platform::win::Handle read;
  platform::win::Handle write;
};
enum class ChildEnd { read, write };
Pipe pipe_for_child(ChildEnd child_end);

// The null device, opened for reading and inheritable.
platform::win::Handle null_input();

}  // namespace lumaret::test::win
