/*
 * Ties each demo type's data members to their declared names, one call chain per type, with
 * DemoDate, DemoAuthor and DemoBook each declared before the class whose members use it.
 */
#include "demo_classes.h"

void DeclareDemoClasses() {
  kivp::Struct<DemoDate>("DemoDate")
      .member("year", &DemoDate::year)
      .member("month", &DemoDate::month)
      .member("day", &DemoDate::day);
  kivp::Class<DemoAuthor>("DemoAuthor")
      .field("name", &DemoAuthor::name)
      .field("born", &DemoAuthor::born);
  kivp::Class<DemoBook>("DemoBook")
      .field("title", &DemoBook::title)
      .field("year", &DemoBook::year)
      .field("tags", &DemoBook::tags)
      .field("author", &DemoBook::author);
  kivp::Class<DemoShelf>("DemoShelf")
      .field("label", &DemoShelf::label)
      .field("books", &DemoShelf::books)
      .field("featured", &DemoShelf::featured)
      .field("next", &DemoShelf::next);
}
