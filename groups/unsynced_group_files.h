// Internal: the group files of this process whose forcing to the disk failed. After such a
// failure what reached the disk is unknown (the system may have dropped the bytes it
// held, or keep them and report success to the next forcing without writing them), so an
// operation on such a file writes what it relies on again rather than trusting the file
// as it reads. Files are told apart by device and inode; process-wide, guarded by an
// internal lock.
#ifndef KIVP_GROUPS_UNSYNCED_GROUP_FILES_H
#define KIVP_GROUPS_UNSYNCED_GROUP_FILES_H

#include <sys/stat.h>

// Notes that forcing the file of status to the disk failed, or, with synced, that all it
// holds was forced since.
void kivpNoteGroupFileForced(const struct stat& status, bool synced);

// Whether a forcing of the file of status failed and none succeeded since.
bool kivpGroupFileUnsynced(const struct stat& status);

#endif
