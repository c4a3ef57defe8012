// Writes that either happen whole or leave the file as it was.
#pragma once

#include <string>
#include <string_view>

namespace tankgate {

// The mode every file of the site that the gateway creates (logs, the reading journal) is asked
// for: read and write for the owner and the group, nothing for others; the process's umask takes
// its share as usual (the service's UMask=0007 leaves 0660). The group is the one shared by the
// service and the operators who run the console; the site's folders are 2770, so the files keep it.
inline constexpr unsigned kSiteFileMode = 0660;

// A write past the process's file-size limit raises SIGXFSZ, which ends the process unless it is
// ignored; with it ignored the write fails (EFBIG) like one to a full disk. Sets the signal to
// ignored once, unless someone has installed a handler of their own.
void ignoreFileSizeSignal() noexcept;

// Appends `data` to the file open on `fd` (O_APPEND) with one write. A write that stores only
// part of it (disk full, size limit) is cut back, so the file never keeps a fragment. True when
// all of it was written; errno tells why not otherwise.
bool appendWhole(int fd, std::string_view data) noexcept;

// Makes the entries of `folder` durable (a file made, renamed or deleted there survives a power
// cut once this returns true); errno tells why not otherwise.
bool syncFolder(const std::string& folder) noexcept;
// The same for the folder that holds `file`.
bool syncFolderOf(const std::string& file) noexcept;

}  // namespace tankgate
