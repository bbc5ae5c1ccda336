// KIVPPostgres, the IO group manager that keeps IO groups in a PostgreSQL database, so
// that processes on many machines share them through one server. A group whose
// identifiers name "KIVPPostgres" as their manager class ("KIVPPostgres:orders:5") is
// kept this way; the group name is the group's name in the database, not a file.
//
// The database is the one the setting KIVP_PG names, a libpq connection string; each
// thread has its own connection. A group is a row of kivp_groups (name, last assigned
// offset, format version); each of its objects a row of kivp_entries (group, offset,
// class name, class version, encoder/decoder name, the record, deleted), the record being
// exactly the bytes a binary group file (KIVPBinary) holds for the object. The tables
// are created, or migrated, when a connection finds the schema behind (kivpMigratePostgres
// does it ahead of time).
//
// Storing a group locks its row for update until the transaction ends, the groups of one
// transaction in one order. Every group that one outermost kivpStoreObject writes to the
// database commits in one transaction when the store ends: a store that fails leaves none
// of them changed, and the objects' bookkeeping in memory as it was. A store cut off by a
// lost connection, or whose transaction the server aborted, runs again from its start, its
// every decision made afresh; a write or deletion outside a store commits at once, and
// runs again the same way. Restores read from the read replica KIVP_PG_REPLICA names, once
// it has replayed this process's commits.
//
// Failures, each with a message naming the group and the cause: KIVP_ERR_NO_TARGET_MEDIUM KIVP_PG
// unset; KIVP_ERR_MALFORMED_SETTING KIVP_PG malformed; KIVP_ERR_SERVER_UNREACHABLE the server
// unreachable; KIVP_ERR_LOGIN_REFUSED the login refused; KIVP_ERR_NO_SUCH_DATABASE no such
// database; (1, ETIMEDOUT) no answer within KIVP_PG_STATEMENT_TIMEOUT; (1, EACCES) a group held
// elsewhere beyond KIVP_PG_LOCK_TIMEOUT, or a right missing; (1, EAGAIN) transactions kept aborted;
// (1, EIO) a statement refused; KIVP_ERR_WRONG_GROUP_FILE a schema or group format newer than this
// library; KIVP_ERR_DAMAGED_GROUP_FILE a record that does not read as written; and the codes the
// file managers raise for the same conditions. kivpPostgresLastError gives the message of the last
// failure.
//
// The class lives in the library libkivp_postgres (the CMake target kivp::postgres, the
// pkg-config package kivp-postgres), built with the option KIVP_WITH_POSTGRES; a program
// that links it has the class from the start (kivpRegisterPostgres).
#ifndef KIVP_POSTGRES_GROUP_MGR_H
#define KIVP_POSTGRES_GROUP_MGR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivp/io_group_mgr_abstract.h"

class KIVPBinaryMemoryMedia;
class KIVPIOGroup;
class KIVPPostgresSession;
class KIVPPostgresTransaction;

// The group manager of groups kept in a PostgreSQL database (KIVP_PG): each group a row of
// its own and its objects' records, written and read in transactions.
class KIV_EXPORT KIVPPostgres : public KIVPIOGroupMgrAbstract {
 public:
  // Makes the named group current; the database is not asked until it is needed, and no
  // group's row is made before its first write.
  void kivpNewMediaInterface(Environment* ev, const char* mediumName) override;
  // The medium of the record read or written last (the manager keeps it), or null.
  KIVPMediaInterfaceAbstract* kivpGetMediaInterface(Environment* ev) override;
  // Returns to the group that was current before.
  void kivpFreeMediaInterface(Environment* ev) override;
  // A new KIVPBinaryMemoryMedia, which the manager keeps for its records.
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;
  // Writes every stable object of object's group that needs writing (as the file managers
  // choose them) as its entry's record, with the group's row locked.
  bool kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) override;
  // Makes a shell of every live entry of the current group that memory lacks.
  KIVPPersistentObject* kivpReadGroup(Environment* ev, KIVPPersistentId* id) override;
  // Reads the object's record from its entry in the current group.
  void kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) override;
  // Whether the database has a row for the named group. When the database cannot tell,
  // answers true and the next kivpNewMediaInterface raises the failure, so that it
  // reaches the caller as itself rather than as a missing group.
  bool kivpGroupExists(Environment* ev, const char* mediumName) override;
  bool kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) override;
  // Whether formatName is this manager's class name.
  bool kivpMediaFormatOk(Environment* ev, const char* formatName) override;
  // Marks the live entry deleted; KIVP_ERR_OBJECT_NOT_IN_GROUP when there is none.
  void kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) override;
  // The offsets of the current group's live entries, in order of offset (empty for a
  // group the database lacks).
  void kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets) override;

  void kivInit() override;
  void kivUninit() override;

 private:
  // The current group's name; empty with KIVP_ERR_NO_TARGET_MEDIUM raised when there is none.
  const std::string* CurrentGroup(Environment* ev);
  // The record medium, made when first needed, opened on an empty buffer named after the
  // current group; null with an exception pending.
  KIVPBinaryMemoryMedia* RecordMedium(Environment* ev, const std::string& group);
  // Encodes object's record (class name, versions, encoder/decoder name and data) into
  // the record medium.
  bool EncodeRecord(Environment* ev, KIVPPersistentObject* object, const std::string& group);
  // Writes the entries of group's objects that need writing, with the group's row locked.
  void WriteRows(Environment* ev, KIVPPostgresSession* session,
                 KIVPPostgresTransaction* transaction, KIVPIOGroup* group, const std::string& name);

  // A failure met by kivpGroupExists, raised by the next kivpNewMediaInterface.
  struct Failure {
    int32_t category = 0;
    int32_t code = 0;
    std::string message;
  };

  std::vector<std::string> groups_;         // the stack of current groups
  KIVPBinaryMemoryMedia* media_ = nullptr;  // owned
  Failure deferred_;
};

KIV_DECLARE_CLASS(KIVPPostgres)

// The message of the last failure of the PostgreSQL group manager on the calling thread
// (the server's words among it), with any password removed, copied into buffer (at most size bytes
// with the terminating zero) and returned; empty when there was none.
KIV_EXPORT char* kivpPostgresLastError(char* buffer, size_t size);

// Applies to the database KIVP_PG names every migration of the kivp schema it lacks, so
// that applications can then run as a role with row rights only (the schema is changed
// only when it is behind, and the version is read first). Returns the schema's version
// afterwards, or -1 with the failure raised in ev as KIVPPostgres raises it (a role that
// may not create tables: (1, EACCES)). Thread-safe; uses a connection of its own.
KIV_EXPORT int32_t kivpMigratePostgres(Environment* ev);

// Makes KIVPPostgres and KIVPPostgresIdAssigner known to the object runtime; true when
// both exist afterwards. The library calls it itself when it is loaded, so a program
// needs to call it only to learn whether that worked. Thread-safe.
extern "C" KIV_EXPORT bool kivpRegisterPostgres();

#endif
