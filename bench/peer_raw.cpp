// The raw floor: fixed little-endian records in one file, written with one large write and
// read back with one read; random-get and update-one reach a record by arithmetic. Nothing
// is forced to disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "packed_record.h"
#include "peers.h"

namespace bench {

namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative value stands for a failed open: the caller tests
  // get(), and the destructor then has nothing to close.
  explicit Fd(int fd) : fd_(fd) {}
  // Copying is deleted because two holders of one descriptor would close it twice, and the second
  // close could hit a number already reused by another open.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports a failed close.
  std::string Close() {
    // The member is cleared before close() runs, so the destructor does not close the number
    // again, even when this close reports an error.
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? "" : std::string("close: ") + std::strerror(errno);
  }

 private:
  int fd_;
};

// Reads errno itself, so it has to be called straight after the failing call. In "return
// Errno(...)" the text is built before the local Fd is destroyed, so the close there cannot change
// the reported error.
std::string Errno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Loops only over short transfers; an ordinary file takes each in one call.
template <typename Transfer>
bool TransferAll(Transfer transfer, uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    // Pointer, remaining size and file offset all advance by done. With 100 bytes at offset 200
    // and a first transfer of 60, the second call handles 40 bytes from data + 60 at offset 260.
    ssize_t n = transfer(data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too: pread returns it at the end of the file, and retrying would loop
    // forever. A request of size 0 never gets here and succeeds.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAt(int fd, uint8_t* data, size_t size, off_t offset) {
  return TransferAll([fd](uint8_t* p, size_t n, off_t o) { return pread(fd, p, n, o); }, data, size,
                     offset);
}

bool WriteAt(int fd, const uint8_t* data, size_t size, off_t offset) {
  // The shared loop takes a mutable pointer because pread needs one. The cast only satisfies that
  // signature, since pwrite just reads the bytes.
  return TransferAll([fd](uint8_t* p, size_t n, off_t o) { return pwrite(fd, p, n, o); },
                     const_cast<uint8_t*>(data), size, offset);
}

// StoreAll places records by vector index while Offset() finds them by id, so single-record access
// relies on part i having id i. Each method opens and closes the file itself, so no descriptor is
// carried between calls. An empty string means success.
class RawLibrary : public Library {
 public:
  std::string Name() const override { return "raw"; }
  Role role() const override { return Role::kFloor; }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    BuildGraph(shape, &parts);
    std::vector<uint8_t> image(parts.size() * kFixedRecordSize);
    for (size_t i = 0; i < parts.size(); ++i) {
      EncodeFixedRecord(parts[i], image.data() + i * kFixedRecordSize);
    }
    const std::string path = File(dir);
    // O_TRUNC drops the contents of an earlier file, so a smaller graph leaves no old records
    // behind its end.
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Errno("open", path);
    if (!WriteAt(fd.get(), image.data(), image.size(), 0)) return Errno("write", path);
    // Closing explicitly lets an error that appears only at close reach the caller; the destructor
    // would discard it.
    return fd.Close();
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    const std::string path = File(dir);
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Errno("open", path);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Errno("stat", path);
    if (st.st_size % kFixedRecordSize != 0) return path + " is not a whole number of records";
    std::vector<uint8_t> image(static_cast<size_t>(st.st_size));
    if (!ReadAt(fd.get(), image.data(), image.size(), 0)) return Errno("read", path);
    std::string fault = fd.Close();
    if (!fault.empty()) return fault;

    size_t count = image.size() / kFixedRecordSize;
    std::vector<Part> parts(count);
    std::vector<int32_t> next_ids(count);
    for (size_t i = 0; i < count; ++i) {
      fault = DecodeFixedRecord(image.data() + i * kFixedRecordSize, &parts[i], &next_ids[i]);
      if (!fault.empty()) return fault;
    }
    // Checked before relinking and before parts[0] is used, because both work on the assumption of
    // a complete graph.
    if (count != static_cast<size_t>(shape.n)) return "the file holds the wrong number of parts";
    fault = RelinkById(&parts, next_ids);
    if (!fault.empty()) return fault;
    return CheckCycle(shape, &parts[0]);
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    const std::string path = File(dir);
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Errno("open", path);
    uint8_t record[kFixedRecordSize];
    for (int32_t id : ids) {
      Part part;
      int32_t next_id = -1;
      if (!ReadAt(fd.get(), record, sizeof record, Offset(id))) return Errno("read", path);
      std::string fault = DecodeFixedRecord(record, &part, &next_id);
      if (fault.empty()) {
        fault = CheckFields(shape, id, part.id, part.x, part.y, part.name, part.tags, next_id);
      }
      if (!fault.empty()) return fault;
    }
    return fd.Close();
  }

  // One pwrite of a fixed record per part.
  std::string UpdateParts(const WorkloadShape& /*shape*/, const std::string& dir,
                          std::span<const int32_t> ids) override {
    const std::string path = File(dir);
    // Without O_CREAT a missing file is an error, and without O_TRUNC the other records stay in
    // place.
    Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return Errno("open", path);
    for (int32_t id : ids) {
      uint8_t record[kFixedRecordSize];
      if (!ReadAt(fd.get(), record, sizeof record, Offset(id))) return Errno("read", path);
      Part part;
      int32_t next_id = -1;
      std::string fault = DecodeFixedRecord(record, &part, &next_id);
      if (!fault.empty()) return fault;
      // Stops before the write, so a record that belongs to another part is not overwritten.
      if (part.id != id) return "the record of part " + std::to_string(id) + " holds another id";
      // Decoding yields only the id of the next part, while Part links by pointer. A local Part
      // carrying just that id lets the encoder write the link back without reading the neighbour;
      // it must live until the encoding below is done.
      Part next;
      next.id = next_id;
      part.next = &next;
      part.x = kUpdatedX;
      EncodeFixedRecord(part, record);
      if (!WriteAt(fd.get(), record, sizeof record, Offset(id))) return Errno("write", path);
    }
    return fd.Close();
  }

 private:
  static std::string File(const std::string& dir) { return dir + "/parts.raw"; }
  // The id is widened before the multiplication, so with a 64-bit off_t large files do not
  // overflow a 32-bit product. Id 3 starts at three times the record size.
  static off_t Offset(int32_t id) { return static_cast<off_t>(id) * kFixedRecordSize; }
};

}  // namespace

void AddRawLibraries(LibraryList* libraries) {
  libraries->push_back(std::make_unique<RawLibrary>());
}

}  // namespace bench
