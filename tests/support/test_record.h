// TestRecord, a persistent class for tests of group files, with its own encoder/decoder
// TestRecordCodec: a record's data is the number (a long), the text (a string), the real
// (a double) and the link (an object reference), in this order, through the media's
// primitives. The class is at version 1.0 and selects the codec at class level.
#ifndef KIVP_TESTS_SUPPORT_TEST_RECORD_H
#define KIVP_TESTS_SUPPORT_TEST_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/persistent_object.h"

class TestRecord : public KIVPPersistentObject {
 public:
  int32_t number = 0;
  std::string text;
  double real = 0;
  KIVObject* link = nullptr;  // not owned
};

KIV_DECLARE_CLASS(TestRecord)

class TestRecordCodec : public KIVPEncoderDecoderAbstract {
 public:
  void kivpEDWrite(Environment* ev, KIVPFileMediaAbstract* media,
                   KIVPPersistentObject* object) override;
  void kivpEDRead(Environment* ev, KIVPFileMediaAbstract* media,
                  KIVPPersistentObject* object) override;
};

KIV_DECLARE_CLASS(TestRecordCodec)

// Makes both classes and selects the codec for TestRecord. Idempotent.
void RegisterTestRecord();

// A new TestRecord given the identifier idString (must be well formed), or null with an
// exception pending in ev.
TestRecord* NewTestRecord(Environment* ev, const std::string& idString, int32_t number = 0,
                          const std::string& text = std::string(), double real = 0);

// The object in memory that idString names, or null.
KIVPPersistentObject* FindInMemory(const std::string& idString);

// Destroys the objects in memory that these id strings name, where there are any.
void DestroyInMemory(const std::vector<std::string>& idStrings);

#endif
