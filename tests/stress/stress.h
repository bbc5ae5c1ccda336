// The stress program's parts: the object it stores, the workers' logs and what they
// imply, the worker processes and the check that follows a run.
//
// A run: several worker processes, each with several threads, store, restore, test and
// delete StressItem objects in a set of groups shared by all of them, in fresh groups whose
// first store threads of every process make at the same moment, and in groups drawn from
// the one persistence directory, until a deadline; the supervisor kills workers at
// random moments (SIGKILL) and starts new ones. Each worker thread owns the objects it
// creates (only it changes or deletes them) and logs each operation to its own
// append-only log before it starts ("B") and after it ends ("E", ok or failed), so that
// afterwards every object's possible states are known: the state its last operation that
// ended well left, or one that a later failed or unfinished operation may have made.
#ifndef KIVP_TESTS_STRESS_STRESS_H
#define KIVP_TESTS_STRESS_STRESS_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/environment.h"
#include "kivp/persistent_object.h"

struct StressConfig {
  std::string directory;        // the persistence directory; group files and logs/ live here
  int processes = 3;            // workers running at once
  int threads = 3;              // threads of each worker
  double seconds = 4;           // how long the workers run
  int killIntervalMinMs = 300;  // pause between two kills, drawn between min and max
  int killIntervalMaxMs = 900;
  int maxKills = 1000;  // kills at most
  uint32_t seed = 1;
};

// The shared groups: text and binary, named "<manager>:<directory>\<name>".
struct SharedGroup {
  const char* manager;
  const char* name;
};
extern const std::vector<SharedGroup> kSharedGroups;

// A persistent object whose stored content follows from its id string and version, so
// that any copy of it can be checked on its own.
class StressItem : public KIVPPersistentObject {
 public:
  int32_t getVersion(Environment*) { return version_; }
  void setVersion(Environment*, int32_t v) { version_ = v; }
  char* getText(Environment*) { return text_.data(); }
  void setText(Environment* ev, char* v);
  uint32_t getChecksum(Environment*) { return checksum_; }
  void setChecksum(Environment*, uint32_t v) { checksum_ = v; }

  // Gives the object the content of version for its id string.
  void Become(Environment* ev, int32_t version);
  // Whether the content is that of its version for its id string.
  bool Intact(Environment* ev);

  bool owned = false;  // made by the worker that holds it (not brought in by a restore)

  void kivInit() override;
  void kivUninit() override;

 private:
  int32_t version_ = 0;
  std::string text_;
  uint32_t checksum_ = 0;
};

// StressItem is declared as kStressClasses classes ("StressItem0", ...) of one C++ type,
// so that records of many classes pass through the encoder/decoder's interface cache on
// many threads at once. Returns them all (empty with an exception in ev on failure).
inline constexpr int kStressClasses = 64;
std::vector<KIVClass*> DeclareStressItems(Environment* ev);
// Destroys every StressItem in memory that is not owned.
void ForgetForeignStressItems();
std::string StressText(const std::string& idString, int32_t version);
uint32_t StressChecksum(const std::string& text);

// One append-only log: one write(2) per line, no forcing to the disk (a killed process
// loses nothing it wrote).
class StressLog {
 public:
  explicit StressLog(const std::string& path);
  StressLog(const StressLog&) = delete;
  StressLog& operator=(const StressLog&) = delete;
  ~StressLog();
  void Line(const std::string& line);

 private:
  int fd_;
};

// A state an object may have on disk: absent, or present with a version.
struct StressState {
  bool exists = false;
  int32_t version = 0;
  bool operator<(const StressState& o) const {
    return exists != o.exists ? exists < o.exists : version < o.version;
  }
  bool operator==(const StressState& o) const = default;
};

// What the logs say of one object.
struct StressObject {
  std::string owner;               // the log it came from
  StressState definite;            // left by the last operation that ended well
  std::vector<StressState> maybe;  // made, or not, by later failed or unfinished ones
  std::vector<int32_t> begunVersions;
};

struct StressHistory {
  std::map<std::string, StressObject> objects;  // by id string
  std::vector<std::string> drawn;               // group names drawn, in log order
  std::vector<std::string> violations;          // what the workers saw go wrong
  int64_t ended = 0;
  int64_t failed = 0;
  int64_t unfinished = 0;
};

// Reads every log in directory/logs.
StressHistory ReadStressLogs(const std::string& directory);
// The object's versions that some log has begun to store (for a restore while it runs).
bool StressVersionBegun(const std::string& logPath, const std::string& idString, int32_t version);

// Runs one worker process (index: its number in the run, for its key ranges and logs)
// until the deadline (seconds since the epoch); returns its exit code.
int RunStressWorker(const StressConfig& config, int index, double deadline);

// Checks the directory after a run; prints what it found. True when everything holds.
bool CheckStressRun(const StressConfig& config, const StressHistory& history);

#endif
