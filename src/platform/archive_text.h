#pragma once

#include <optional>
#include <string>

struct archive_entry;

namespace lumaret::platform {

// Text that passes between the system's UTF-8 and libarchive, whose own conversions follow the
// platform's character sets. Nothing throws. Any thread.

// Names `entry` by the UTF-8 text `name`, so that a ZIP writer told to store names as UTF-8
// ("hdrcharset" "UTF-8") writes exactly these bytes, whatever the process's character set.
// POSIX: the process's character type is UTF-8 (the start-up sets it so), and libarchive takes
// the name as it is. Windows: libarchive would read a UTF-8 name through the ANSI code page,
// which holds few of the names a user may give (and a writer then finds no name at all), so the
// name is handed over as UTF-16; there a `name` that is not valid UTF-8 gives false, with the
// entry unchanged and error 1113 recorded (POSIX takes the bytes as they are and never fails).
bool set_entry_name(archive_entry* entry, const std::string& name);

// The entry's path name as UTF-8; nothing when libarchive could not read the stored name in
// its character set (a name flagged as UTF-8 that is not, for example). POSIX: libarchive's
// UTF-8 form. Windows: libarchive keeps the names it reads as UTF-16 and makes its UTF-8 form
// through the ANSI code page, which loses most names, so the UTF-16 form is converted strictly
// instead (error 1113 when it holds an unpaired surrogate).
std::optional<std::string> entry_name(archive_entry* entry);

// Bytes in the system's ANSI code page, as UTF-8: how a description that libarchive wrote in
// the process's character set reads when it is not UTF-8. Windows: converted strictly from the
// ANSI code page; nothing (error 1113) when a byte has no character there. POSIX has no ANSI
// code page, and the process's character set is UTF-8 itself, so such bytes have no other
// reading: always nothing (error 1113).
std::optional<std::string> from_ansi_code_page(const std::string& bytes);

}  // namespace lumaret::platform
