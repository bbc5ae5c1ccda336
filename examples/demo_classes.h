// The demo's persistent classes, declared by their data members with the C++ face
// (kivp/store.hpp):
//   DemoAuthor  name (string), born (struct DemoDate)
//   DemoBook    title (string), year (long), tags (sequence of strings), author (object)
//   DemoShelf   label (string), books (sequence of objects), featured (object), next
//               (object)
#ifndef KIVP_EXAMPLES_DEMO_CLASSES_H
#define KIVP_EXAMPLES_DEMO_CLASSES_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivp/store.hpp"

struct DemoDate {
  int32_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
};

struct DemoAuthor : kivp::Persistent {
  std::string name;
  DemoDate born;
};

struct DemoBook : kivp::Persistent {
  std::string title;
  int32_t year = 0;
  std::vector<std::string> tags;
  DemoAuthor* author = nullptr;
};

struct DemoShelf : kivp::Persistent {
  std::string label;
  std::vector<DemoBook*> books;
  DemoBook* featured = nullptr;
  DemoShelf* next = nullptr;
};

// Declares the struct and the three classes; throws kivp::Error when refused.
void DeclareDemoClasses();

#endif
