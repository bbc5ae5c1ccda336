// HookedThing: a TestRecord that runs a test's hook each time it is about to be written (its
// kivpPassivate), so that a test can act in the middle of a store: stop the server, cut the
// connection, let another process store.
#ifndef KIVP_TESTS_POSTGRES_HOOKED_THING_H
#define KIVP_TESTS_POSTGRES_HOOKED_THING_H

#include <cstdint>
#include <functional>
#include <string>

#include "kiv/class_records.h"
#include "test_record.h"

class HookedThing : public TestRecord {
 public:
  void kivpPassivate(Environment* ev) override {
    if (hook) hook(ev);
  }
  std::function<void(Environment*)> hook;
};

KIV_DECLARE_CLASS(HookedThing)

// A new HookedThing given the identifier idString, its codec TestRecordCodec; null with an
// exception pending in ev.
HookedThing* NewHookedThing(Environment* ev, const std::string& idString, int32_t number);

#endif
