#pragma once

#include <optional>
#include <string>

struct archive_entry;

namespace lumaret::platform {

// The names of libarchive entries as UTF-8, in the form that libarchive converts without loss
// on this system. On POSIX that is the UTF-8 form itself (libarchive converts it through the
// process locale, which start-up sets to UTF-8). On Windows it is the UTF-16 form: libarchive
// there converts a UTF-8 form through the ANSI code page, which cannot hold every name, and a
// name that does not convert reads back as none (and leaves the ZIP writer without a name).
// Any thread, one entry per thread at a time.

// Names an entry that a writer set to store UTF-8 names (its "hdrcharset" option) is to write
// `utf8`. True once the entry holds the name; false, with the entry unchanged, when `utf8` is
// not valid UTF-8 (Windows checks; POSIX stores the bytes as they are, so the caller checks).
bool set_archive_entry_name(archive_entry* entry, const std::string& utf8);

// The name of an entry that a reader delivered, as UTF-8; empty when libarchive holds no name
// for it. On Windows a stored name that is not valid UTF-8 may come back with replacement
// characters in place of its bad bytes: it tells names apart, but does not prove that the
// stored name was UTF-8.
std::optional<std::string> archive_entry_name(archive_entry* entry);

}  // namespace lumaret::platform
