#pragma once

namespace lumaret {

// What this build of the updater is. The version is reported by the self-test, shown in the
// window title and used for the updater's own row in the update check and the diagnostics
// report; these constants are the only place it is written down.
inline constexpr char kUpdaterVersion[] = "0.5.16";

// The platform whose installations the updater manages: the packages, layouts and executables
// it handles are those of that platform, whichever system it was compiled on.
inline constexpr char kUpdaterPlatform[] = "windows";

// The processor architecture the updater is compiled for, in the portal's names.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr char kUpdaterArch[] = "amd64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr char kUpdaterArch[] = "386";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr char kUpdaterArch[] = "arm64";
#else
#error "the updater is built only for amd64, 386 and arm64"
#endif

}  // namespace lumaret
