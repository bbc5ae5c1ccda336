// Quick start: declare a persistent class, store an object, restore it in a fresh
// process, and read an error. The files go to $KIVP_PERSIST (an absolute directory that
// exists), or to a new temporary directory when it is unset.
#include <kivp/kivp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class Note : public KIVPPersistentObject {
 public:
  const char* text(Environment*) { return text_.c_str(); }
  void setText(Environment*, char* text) {  // a restored string is ours to release
    text_ = text != nullptr ? text : "";
    kivMemFree(text);
  }
  int32_t stars(Environment*) { return stars_; }
  void setStars(Environment*, int32_t stars) { stars_ = stars; }

 private:
  std::string text_;
  int32_t stars_ = 0;
};

// Prints the exception pending in ev, if any, and says whether there was one.
bool Failed(Environment* ev, const char* what) {
  if (!kivEnvHasException(ev)) return false;
  const kivpException* failure = kivpPendingException(ev);
  if (failure == nullptr) {  // an exception of the object runtime
    std::printf("%s failed: %s\n", what, kivEnvExceptionName(ev));
    return true;
  }
  char text[KIVP_ERROR_TEXT_SIZE];
  kivpErrorText(failure->category, failure->code, text, sizeof text);
  std::printf("%s failed: (%d, %d) %s\n", what, failure->category, failure->code, text);
#ifdef KIVP_HAVE_PENDING_MESSAGE
  std::printf("  %s\n", kivpPendingMessage(ev));  // what failed, and where
#endif
  return true;
}

int main(int argc, char** argv) {
  Environment ev;
  // 1. Declare the class once per process. Every declared attribute is stored unless it
  //    is marked KIVP_TRANSIENT.
  KIVPClassDeclaration<Note> declaration("Note");
  KIVClass* noteClass = declaration.attribute<&Note::text, &Note::setText>("text", TC_string)
                            .attribute<&Note::stars, &Note::setStars>("stars", TC_long)
                            .declare(&ev);
  if (noteClass == nullptr) {
    std::printf("declaring Note failed: %s\n", declaration.failure().c_str());
    return 1;
  }
  // 2. The storage manager, with the framework brought up.
  KIVPPersistentStorageMgr* storage = kivpStorageManager(&ev);
  if (Failed(&ev, "starting kivp")) return 1;

  if (argc == 3 && std::string(argv[1]) == "restore") {
    // 4. In a fresh process: restore the note by its identifier.
    auto* note = dynamic_cast<Note*>(storage->kivpRestoreObjectFromIdString(&ev, argv[2]));
    if (Failed(&ev, "restoring") || note == nullptr) return 1;
    std::printf("restored \"%s\", %d stars\n", note->text(&ev), note->stars(&ev));
    // 5. A failure is reported in the Environment: here, a group file that does not exist.
    std::string missing = std::string("KIVPAscii:") + std::getenv("KIVP_PERSIST") + "/absent:0";
    storage->kivpRestoreObjectFromIdString(&ev, missing.c_str());
    Failed(&ev, "restoring a missing object");
    return kivpExceptionPending(&ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING) ? 0 : 1;
  }

  // 3. Store a note in a new group file of the persistence directory.
  char directory[] = "/tmp/kivp-quick-start-XXXXXX";
  if (std::getenv("KIVP_PERSIST") == nullptr) {
    if (mkdtemp(directory) == nullptr) return 1;
    setenv("KIVP_PERSIST", directory, 1);
  }
  auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
  Note* note = kivCreateInstanceOf<Note>(noteClass);
  note->kivpInitNextAvail(&ev, assigner);  // a new group file, offset 0
  kivDestroyObject(assigner);
  if (Failed(&ev, "giving the note an identifier")) return 1;
  note->setText(&ev, kivMemStrdup("water the plants"));
  note->setStars(&ev, 3);
  storage->kivpStoreObject(&ev, note);
  if (Failed(&ev, "storing")) return 1;
  char id[KIVP_ID_BUFFER_SIZE];
  note->kivpGetPersistentIdString(&ev, id);
  std::printf("stored %s\n", id);
  kivDestroyObject(note);
  std::fflush(stdout);

  // Run this program again, as a fresh process, to restore the note.
  pid_t child = fork();
  if (child == 0) {
    execl("/proc/self/exe", argv[0], "restore", id, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
