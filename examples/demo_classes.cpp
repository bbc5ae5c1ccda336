#include "demo_classes.h"

DemoClasses demoClasses;

namespace {

// A restored string becomes the setter's: it is copied and released.
std::string TakeString(char* value) {
  std::string copy = value != nullptr ? value : "";
  kivMemFree(value);
  return copy;
}

}  // namespace

char* DemoAuthor::getName(Environment*) { return name.data(); }
void DemoAuthor::setName(Environment*, char* value) { name = TakeString(value); }
DemoDate DemoAuthor::getBorn(Environment*) { return born; }
void DemoAuthor::setBorn(Environment*, const DemoDate& value) { born = value; }

char* DemoBook::getTitle(Environment*) { return title.data(); }
void DemoBook::setTitle(Environment*, char* value) { title = TakeString(value); }
int32_t DemoBook::getYear(Environment*) { return year; }
void DemoBook::setYear(Environment*, int32_t value) { year = value; }
KIVObject* DemoBook::getAuthor(Environment*) { return author; }
void DemoBook::setAuthor(Environment*, KIVObject* value) { author = value; }

KIVSequence<char*> DemoBook::getTags(Environment*) {
  tagView_.clear();
  for (std::string& tag : tags) tagView_.push_back(tag.data());
  auto count = static_cast<uint32_t>(tagView_.size());
  return {count, count, tagView_.data()};
}

void DemoBook::setTags(Environment*, const KIVSequence<char*>& value) {
  tags.clear();
  for (uint32_t i = 0; i < value._length; ++i) tags.push_back(TakeString(value._buffer[i]));
  kivMemFree(value._buffer);
}

char* DemoShelf::getLabel(Environment*) { return label.data(); }
void DemoShelf::setLabel(Environment*, char* value) { label = TakeString(value); }
KIVObject* DemoShelf::getNext(Environment*) { return next; }
void DemoShelf::setNext(Environment*, KIVObject* value) { next = value; }
KIVObject* DemoShelf::getFeatured(Environment*) { return featured; }

void DemoShelf::setFeatured(Environment* ev, KIVObject* value) {
  if (featured != nullptr) kivpUnRegisterPersistentPointer(ev, featured);
  featured = value;
  if (featured != nullptr) kivpRegisterPersistentPointer(ev, featured);
}

KIVSequence<KIVObject*> DemoShelf::getBooks(Environment*) {
  auto count = static_cast<uint32_t>(books.size());
  return {count, count, books.data()};
}

void DemoShelf::setBooks(Environment*, const KIVSequence<KIVObject*>& value) {
  books.assign(value._buffer, value._buffer + value._length);
  kivMemFree(value._buffer);
}

bool DeclareDemoClasses(Environment* ev, std::string* why) {
  TypeCode date =
      tcNewStruct(ev, "DemoDate", {{"year", TC_long}, {"month", TC_short}, {"day", TC_short}});
  TypeCode strings = tcNewSequence(ev, TC_string, 0);
  TypeCode objects = tcNewSequence(ev, TC_Object, 0);
  if (!kivEnvHasException(ev)) {
    KIVPClassDeclaration<DemoAuthor> author("DemoAuthor");
    demoClasses.author =
        author.attribute<&DemoAuthor::getName, &DemoAuthor::setName>("name", TC_string)
            .attribute<&DemoAuthor::getBorn, &DemoAuthor::setBorn>("born", date)
            .declare(ev);
    *why = author.failure();
  }
  if (!kivEnvHasException(ev)) {
    KIVPClassDeclaration<DemoBook> book("DemoBook");
    demoClasses.book =
        book.attribute<&DemoBook::getTitle, &DemoBook::setTitle>("title", TC_string)
            .attribute<&DemoBook::getYear, &DemoBook::setYear>("year", TC_long)
            .attribute<&DemoBook::getTags, &DemoBook::setTags>("tags", strings)
            .attribute<&DemoBook::getAuthor, &DemoBook::setAuthor>("author", TC_Object)
            .declare(ev);
    *why = book.failure();
  }
  if (!kivEnvHasException(ev)) {
    KIVPClassDeclaration<DemoShelf> shelf("DemoShelf");
    demoClasses.shelf =
        shelf.attribute<&DemoShelf::getLabel, &DemoShelf::setLabel>("label", TC_string)
            .attribute<&DemoShelf::getBooks, &DemoShelf::setBooks>("books", objects)
            .attribute<&DemoShelf::getFeatured, &DemoShelf::setFeatured>("featured", TC_Object)
            .attribute<&DemoShelf::getNext, &DemoShelf::setNext>("next", TC_Object)
            .declare(ev);
    *why = shelf.failure();
  }
  tcRelease(date);
  tcRelease(strings);
  tcRelease(objects);
  return !kivEnvHasException(ev) && demoClasses.author != nullptr && demoClasses.book != nullptr &&
         demoClasses.shelf != nullptr;
}
