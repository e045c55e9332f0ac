// File identities on Windows: the one query that the platform layer and
// pkgtool's extraction both use, so that their identities always compare.
#pragma once

#include <cstdint>

#include "platform.h"

namespace pkg::win32 {

// The identity for a volume serial number and a 128-bit file ID
// (FILE_ID_INFO, little-endian).
// Apart so that tests can give it IDs that no volume at hand would.
FileIdentity IdentityFromFileId(std::uint64_t volumeSerial, const std::uint8_t (&fileId)[16]);

// The identity of what an open handle (a HANDLE) refers to: the 128-bit file
// ID where the volume gives one, since the 64-bit file index is not unique on
// ReFS; the 64-bit index where the system has no such call (before Windows 8,
// some file systems, Wine). One handle always gets the same kind, so
// identities stay comparable. False, with the system's error code left for
// GetLastError, when neither can be had.
bool IdentityOfHandle(void* handle, FileIdentity& id);

}  // namespace pkg::win32
