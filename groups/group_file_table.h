// Internal: the table-of-contents reader of a group file manager
// (groups/group_file_table.cpp). It reads the current file's header and TOC head through the
// format's methods and the entries through the table-of-contents reader
// (groups/table_of_contents_io.h), checks every value against the file's size, and keeps the
// last table it read while the medium shows the same bytes. It works on the manager's
// current medium, on the thread that holds the group.
#ifndef KIVP_GROUPS_GROUP_FILE_TABLE_H
#define KIVP_GROUPS_GROUP_FILE_TABLE_H

#include <cstdint>

#include "groups/group_file_internal.h"

class KIVPAscii::TableReader {
 public:
  explicit TableReader(KIVPAscii* manager) : manager_(manager) {}

  // Reads and checks the header and the TOC's head; with entries, also every entry. An
  // empty file is an empty group. KIVP_ERR_WRONG_GROUP_FILE for a foreign header,
  // KIVP_ERR_DAMAGED_GROUP_FILE for anything inconsistent behind it. False with an exception
  // pending.
  bool ReadFileTable(Environment* ev, FileTable* table, bool withEntries);
  // The kept table's entry that starts at entryPosition, if there is one.
  bool KeptEntryAt(int32_t entryPosition, TOCEntry* entry);
  // Forgets the kept table.
  void ForgetKeptTable();

 private:
  // The table ReadFileTable read last with its entries, while the medium still shows what
  // it showed then (its content version); null otherwise.
  const FileTable* KeptTable();
  // Reads every entry of table (sized to hold them) and checks each against the file.
  bool ReadCheckedEntries(Environment* ev, FileTable* table);

  KIVPAscii* manager_;
};

#endif
