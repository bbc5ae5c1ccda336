// The demo's persistent classes. DeclareDemoClasses declares each with its persistent
// attributes and their accessors (kivp/persistent_class.h), which is all the default
// encoder/decoder needs to store and restore them:
//   DemoAuthor  name (string), born (struct DemoDate)
//   DemoBook    title (string), year (long), tags (sequence of strings), author (object)
//   DemoShelf   label (string), books (sequence of objects), featured (object), next
//               (object); setting the featured book also registers it as a persistent
//               pointer of the shelf, so that every store of the shelf stores the book
//               and every restore of the shelf restores it.
// Setters receive restored strings and sequences as their own and release them.
#ifndef KIVP_EXAMPLES_DEMO_CLASSES_H
#define KIVP_EXAMPLES_DEMO_CLASSES_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivp/kivp.h"

struct DemoDate {
  int32_t year;
  int16_t month;
  int16_t day;
};

class DemoAuthor : public KIVPPersistentObject {
 public:
  char* getName(Environment* ev);
  void setName(Environment* ev, char* value);
  DemoDate getBorn(Environment* ev);
  void setBorn(Environment* ev, const DemoDate& value);

  std::string name;
  DemoDate born = {0, 0, 0};
};

class DemoBook : public KIVPPersistentObject {
 public:
  char* getTitle(Environment* ev);
  void setTitle(Environment* ev, char* value);
  int32_t getYear(Environment* ev);
  void setYear(Environment* ev, int32_t value);
  KIVSequence<char*> getTags(Environment* ev);
  void setTags(Environment* ev, const KIVSequence<char*>& value);
  KIVObject* getAuthor(Environment* ev);
  void setAuthor(Environment* ev, KIVObject* value);

  std::string title;
  int32_t year = 0;
  std::vector<std::string> tags;
  KIVObject* author = nullptr;  // not owned

 private:
  std::vector<char*> tagView_;  // what getTags hands out, pointing into tags
};

class DemoShelf : public KIVPPersistentObject {
 public:
  char* getLabel(Environment* ev);
  void setLabel(Environment* ev, char* value);
  KIVSequence<KIVObject*> getBooks(Environment* ev);
  void setBooks(Environment* ev, const KIVSequence<KIVObject*>& value);
  KIVObject* getFeatured(Environment* ev);
  void setFeatured(Environment* ev, KIVObject* value);
  KIVObject* getNext(Environment* ev);
  void setNext(Environment* ev, KIVObject* value);

  std::string label;
  std::vector<KIVObject*> books;  // not owned
  KIVObject* featured = nullptr;  // not owned; also a registered persistent pointer
  KIVObject* next = nullptr;      // not owned
};

// The class objects, made by DeclareDemoClasses; objects are made with
// kivCreateInstanceOf<DemoBook>(demoClasses.book) and so on.
struct DemoClasses {
  KIVClass* author = nullptr;
  KIVClass* book = nullptr;
  KIVClass* shelf = nullptr;
};
extern DemoClasses demoClasses;  // written once, by DeclareDemoClasses at start-up

// Declares the three classes. False (with an exception in ev and the reason in *why)
// when a declaration is refused.
bool DeclareDemoClasses(Environment* ev, std::string* why);

#endif
