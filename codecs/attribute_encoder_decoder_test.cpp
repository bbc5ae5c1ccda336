// The object record: which attributes it holds, in what order, how it ends, and what a
// reader does with records that do not match the class.
#include "kivp/attr_encoder_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "codec_harness.h"
#include "kiv/dispatch.h"
#include "kiv/interface_registration.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/persistent_class.h"
#include "memory_file_media.h"
#include "text_medium.h"

namespace {

using P = Primitive;

// Wraps the array so that a getter can return it and a setter can take it by value or reference,
// which a plain C++ array does not allow. Its layout is that of the three-element array of longs
// that ThingClass declares for "cells".
struct Cells {
  int32_t c[3];
};

// One C++ type stands behind several framework classes: the functions below each declare a class
// that binds a different choice of these accessors. The fields are public so that a test can set
// up or check state without going through an accessor, and so without depending on what is bound.
class RecordThing : public KIVPPersistentObject {
 public:
  int32_t count(Environment*) { return count_; }
  void setCount(Environment*, int32_t value) { count_ = value; }
  // Hands out the pointer the object still owns, so a caller must not free it, nor keep it past
  // the next setLabel or the end of the object.
  char* label(Environment*) { return label_; }
  // Takes ownership of the value, which must come from the kivMem functions. The old string is
  // freed first, so passing the pointer already held would leave label_ dangling. This release is
  // what lets a record name "label" twice without leaking the first string.
  void setLabel(Environment*, char* value) {
    kivMemFree(label_);
    label_ = value;
  }
  int32_t extra(Environment*) { return extra_; }
  void setExtra(Environment*, int32_t value) { extra_ = value; }
  // The copy is shallow: its _buffer is the one the object owns.
  KIVSequence<int32_t> scores(Environment*) { return scores_; }
  // Takes over the buffer although the sequence arrives by const reference. Only the small header
  // is copied, so the caller must not free the elements afterwards.
  void setScores(Environment*, const KIVSequence<int32_t>& value) {
    kivMemFree(scores_._buffer);
    scores_ = value;
  }
  Cells cells(Environment*) { return cells_; }
  void setCells(Environment*, const Cells& value) { cells_ = value; }
  // The 0 returned means nothing. A caller learns of the failure from ev and has to look there
  // before using the value.
  int32_t failing(Environment* ev) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EIO);
    return 0;
  }

  // Frees what the setters took over, then lets the base class finish. The base call comes last so
  // that the object is still whole while its own storage goes. Both pointers may still be null
  // here.
  void kivUninit() override {
    kivMemFree(label_);
    kivMemFree(scores_._buffer);
    KIVPPersistentObject::kivUninit();
  }

  // The zero and null defaults matter to the tests: a field that still has its default after a
  // read shows that no setter was called for it.
  int32_t count_ = 0;
  char* label_ = nullptr;  // owned
  int32_t extra_ = 0;
  KIVSequence<int32_t> scores_{0, 0, nullptr};  // owned buffer
  Cells cells_{};
};

using ThingPtr = KIVOwned<RecordThing>;

using Declaration = KIVPClassDeclaration<RecordThing>;

// Classes made once per process: registrations are permanent.
KIVClass* Declare(Declaration& declaration) {
  // The environment is local because the classes are made inside static initializers, outside any
  // test's own environment. EXPECT is used since ASSERT cannot return from a function with a
  // result, so after a failed declaration the caller receives null.
  KIVLocalEnvironment ev;
  KIVClass* cls = declaration.declare(ev);
  EXPECT_NE(cls, nullptr) << declaration.failure();
  return cls;
}

// The class most tests use. Two attributes are in the persistent list and so are written; the
// three transient ones have accessors and can be restored when a record names them, but stay out
// of a written record. The static local runs the declaration on the first call and returns the
// same class afterwards.
KIVClass* ThingClass() {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    // The holders keep both type codes alive until the lambda returns, which is after Declare has
    // used them.
    KIVTypeCodeHolder longs(tcNewSequence(ev, TC_long, 0));
    KIVTypeCodeHolder cells(tcNewArray(ev, TC_long, 3));
    Declaration declaration("CodecRecordThing");
    declaration.persistent("count, label")
        .attribute<&RecordThing::count, &RecordThing::setCount>("count", TC_long)
        .attribute<&RecordThing::label, &RecordThing::setLabel>("label", TC_string)
        .attribute<&RecordThing::extra, &RecordThing::setExtra>("extra", TC_long, {KIVP_TRANSIENT})
        .attribute<&RecordThing::scores, &RecordThing::setScores>("scores", longs, {KIVP_TRANSIENT})
        .attribute<&RecordThing::cells, &RecordThing::setCells>("cells", cells, {KIVP_TRANSIENT});
    return Declare(declaration);
  }();
  return cls;
}

// Its one attribute is transient and it has no persistent list, so a record of this class has
// nothing before the marker.
KIVClass* PlainClass() {
  static KIVClass* cls = [] {
    Declaration declaration("CodecPlainThing");
    declaration.attribute<&RecordThing::count, &RecordThing::setCount>("count", TC_long,
                                                                       {KIVP_TRANSIENT});
    return Declare(declaration);
  }();
  return cls;
}

// The failing attribute stands first in the persistent list, so that two healthy ones follow it
// and show what the writer does once an exception is pending.
KIVClass* FailingClass() {
  static KIVClass* cls = [] {
    Declaration declaration("CodecFailingThing");
    declaration.persistent("bad label count")
        .attribute<&RecordThing::failing>("bad", TC_long)
        .attribute<&RecordThing::label, &RecordThing::setLabel>("label", TC_string)
        .attribute<&RecordThing::count, &RecordThing::setCount>("count", TC_long);
    return Declare(declaration);
  }();
  return cls;
}

// The attribute without a setter comes before one that has a setter. A reader that did not consume
// the whole string would then be out of step when it reached "count".
KIVClass* ReadOnlyClass() {
  static KIVClass* cls = [] {
    Declaration declaration("CodecReadOnlyThing");
    declaration.persistent("label, count")
        .attribute<&RecordThing::label>("label", TC_string)
        .attribute<&RecordThing::count, &RecordThing::setCount>("count", TC_long);
    return Declare(declaration);
  }();
  return cls;
}

// Makes a class with neither accessors nor a registered interface. Callers add these by hand when
// they need a mismatch between the two, such as an attribute that is listed but not bound. The
// function in the description creates the C++ object.
KIVClass* MakeBareClass(const char* name) {
  KIVClassDescription description{name,    1,
                                  0,       KIVPPersistentObjectNewClass(2, 1),
                                  nullptr, []() -> KIVObject* { return new RecordThing; }};
  return kivMakeClass(description, 0, 0);
}

// A class whose interface names an attribute "ghost" that has no accessors.
KIVClass* GhostClass() {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    KIVClass* made = MakeBareClass("CodecGhostThing");
    // Accessors are bound for "count" alone, while the interface registered next lists "ghost"
    // ahead of it.
    kivBindAccessors<&RecordThing::count, &RecordThing::setCount>(made, "count");
    EXPECT_TRUE(kivRegisterInterface(ev, "CodecGhostThing", "KIVPPersistentObject",
                                     {{"persistent", "ghost count"}},
                                     {{"ghost", TC_long, {}}, {"count", TC_long, {}}}));
    return made;
  }();
  return cls;
}

// The returned pointer owns the object, so a test that ends early on an ASSERT still releases it.
ThingPtr NewThing(KIVClass* cls) { return ThingPtr(kivCreateInstanceOf<RecordThing>(cls)); }

// Googletest builds a new fixture for each test, so media and environment start fresh. Within one
// test an exception stays in ev_ until it is cleared, so a test that expects two failures clears
// it in between.
class RecordTest : public testing::Test {
 protected:
  KIVLocalEnvironment ev_;
  CodecHarness harness_;
};

// An entry is a name, the kind of the type and the value. With count 3 and label "abc" that gives
// "count", 4, 3, then "label", 19, "abc", then the marker: seven primitives.
TEST_F(RecordTest, TwoPersistentAttributesAreNameAndValueEachThenTheMarker) {
  ThingPtr thing = NewThing(ThingClass());
  thing->count_ = 3;
  // The string has to come from kivMemStrdup because the object frees it with kivMemFree.
  thing->label_ = kivMemStrdup("abc");
  thing->extra_ = 5;  // not persistent
  harness_.Write(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(harness_.written(),
            (std::vector<P>{P::String("count"), P::Long(4), P::Long(3), P::String("label"),
                            P::Long(19), P::String("abc"), P::String("$_EOA_$")}));

  ThingPtr copy = NewThing(ThingClass());
  harness_.Read(ev_, copy.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(copy->count_, 3);
  EXPECT_STREQ(copy->label_, "abc");
  // The new object started at 0 and the record has no entry for "extra", so the 5 set above is not
  // carried over.
  EXPECT_EQ(copy->extra_, 0);
}

TEST_F(RecordTest, NullStringIsWrittenAsTheEmptyString) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Write(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  // Entries 0 to 2 belong to "count", 3 is the name "label", 4 its kind 19, and 5 its value. After
  // a restore, a null label can therefore not be told from an empty one.
  EXPECT_EQ(harness_.written()[5], P::String(""));
}

// The record is read back into the same object. The marker comes first, so the reader ends without
// calling a setter and the 4 stays.
TEST_F(RecordTest, ClassWithoutPersistentAttributesWritesTheMarkerAlone) {
  ThingPtr thing = NewThing(PlainClass());
  thing->count_ = 4;
  harness_.Write(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(harness_.written(), std::vector<P>{P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(thing->count_, 4);
}

// The reader follows the record, not the class: "label" has no entry, so its setter is not called
// and nothing resets the old string.
TEST_F(RecordTest, AttributeMissingFromTheRecordKeepsItsValue) {
  ThingPtr thing = NewThing(ThingClass());
  thing->label_ = kivMemStrdup("kept");
  harness_.Load({P::String("count"), P::Long(4), P::Long(9), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(thing->count_, 9);
  EXPECT_STREQ(thing->label_, "kept");
}

// Entries are matched by name, one after the other, so the last one wins: "first" is replaced by
// "last" and 7 by 8. The transient "extra" between them is taken as well.
TEST_F(RecordTest, EntriesInAnyOrderAndRepeatedReachTheirOwnSetters) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("label"), P::Long(19), P::String("first"), P::String("extra"),
                 P::Long(4), P::Long(2), P::String("count"), P::Long(4), P::Long(7),
                 P::String("count"), P::Long(4), P::Long(8), P::String("label"), P::Long(19),
                 P::String("last"), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_STREQ(thing->label_, "last");
  EXPECT_EQ(thing->count_, 8);
  EXPECT_EQ(thing->extra_, 2);
}

// KIVP_TRANSIENT governs what is written. A record made while the attribute was persistent can
// still name it, and its 8 reaches the setter.
TEST_F(RecordTest, AttributeNoLongerPersistentIsStillRestored) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("extra"), P::Long(4), P::Long(8), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(thing->extra_, 8);
}

// The class gives no type for "gone", and a value is restored by its declared type, so the reader
// cannot step over it. What came before stays set, and the entry for "extra" behind it is not
// reached.
TEST_F(RecordTest, RecordNamingALostAttributeStopsJustAfterTheName) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("count"), P::Long(4), P::Long(5), P::String("gone"), P::Long(4),
                 P::Long(1), P::String("extra"), P::Long(4), P::Long(6), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 32));
  EXPECT_EQ(thing->count_, 5);
  EXPECT_EQ(thing->extra_, 0);
  // This media counts its offset in primitives: "count", 4, 5 and "gone" are the four that were
  // read.
  EXPECT_EQ(harness_.media()->kivpGetOffset(ev_), 4);
}

// Both directions need the registered interface to know the attributes. Without it they are
// refused with code 37 before any media call, so no half record is written and the position does
// not move.
TEST_F(RecordTest, ClassUnknownToTheRepositoryTouchesNoMedia) {
  // The class is static since it can be made only once under its name in a process.
  static KIVClass* unknown = MakeBareClass("CodecUnregisteredThing");
  ThingPtr thing = NewThing(unknown);
  harness_.Load({P::String("count"), P::Long(4), P::Long(5), P::String("$_EOA_$")});
  // Taken after the record was loaded, so that just the two codec calls are measured.
  size_t before = harness_.media()->operationCount();
  harness_.codec()->kivpEDWrite(ev_, harness_.media(), thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 37));
  // Without this the second check could pass on the exception left by the write.
  kivEnvClearException(ev_);
  harness_.codec()->kivpEDRead(ev_, harness_.media(), thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 37));
  EXPECT_EQ(harness_.media()->operationCount(), before);
  EXPECT_EQ(thing->count_, 0);
}

// The name goes out before the getter runs, so "bad" is there without kind or value. The pending
// exception then holds back the values of "label" and "count", although count_ is 2, while names
// and marker are still written. The getter's own EIO is what the caller sees.
TEST_F(RecordTest, AfterAFailedAttributeTheRestAreNamesOnlyAndTheMarkerIsWritten) {
  ThingPtr thing = NewThing(FailingClass());
  thing->count_ = 2;
  harness_.Write(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 1, EIO));
  EXPECT_EQ(harness_.written(), (std::vector<P>{P::String("bad"), P::String("label"),
                                                P::String("count"), P::String("$_EOA_$")}));
}

// The shape is the same as with a getter that raises, but here no getter could be called at all.
// Code 32 is also what a reader raises for a name the class has lost.
TEST_F(RecordTest, GetterThatCannotBeDispatchedIsReportedAndNoValueIsWritten) {
  ThingPtr thing = NewThing(GhostClass());
  thing->count_ = 2;
  harness_.Write(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 32));
  EXPECT_EQ(harness_.written(),
            (std::vector<P>{P::String("ghost"), P::String("count"), P::String("$_EOA_$")}));
}

// The reader still has to take the kind and the string of "label" from the media, or it would read
// the string as the next name. The 6 arriving in count_ shows that it stayed in step.
TEST_F(RecordTest, AttributeWithoutSetterIsStoredAndItsValueDroppedOnRestore) {
  ThingPtr thing = NewThing(ReadOnlyClass());
  thing->label_ = kivMemStrdup("fixed");
  thing->count_ = 6;
  harness_.Write(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  ThingPtr copy = NewThing(ReadOnlyClass());
  harness_.Read(ev_, copy.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(copy->label_, nullptr);  // the restored string is released, not leaked
  EXPECT_EQ(copy->count_, 6);
}

// Reading twice with one class shows that finding no setter for "late" on the first read does not
// decide the second. The first read consumes the 9 and drops it; after the binding, the same
// record puts it into extra_.
TEST_F(RecordTest, SetterBoundAfterARecordWasReadTakesTheNextRecordsValue) {
  KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    KIVClass* made = MakeBareClass("CodecLateSetterThing");
    kivBindAccessors<&RecordThing::count, &RecordThing::setCount>(made, "count");
    // The interface lists "late" before anything is bound to it, so the reader knows its type and
    // can consume the value even without a setter.
    EXPECT_TRUE(kivRegisterInterface(ev, "CodecLateSetterThing", "KIVPPersistentObject",
                                     {{"persistent", "count late"}},
                                     {{"count", TC_long, {}}, {"late", TC_long, {}}}));
    return made;
  }();
  const std::vector<P> record{P::String("count"),  P::Long(4), P::Long(3),
                              P::String("late"),   P::Long(4), P::Long(9),
                              P::String("$_EOA_$")};
  ThingPtr before = NewThing(cls);
  harness_.Load(record);
  harness_.Read(ev_, before.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(before->count_, 3);
  EXPECT_EQ(before->extra_, 0);  // nothing took "late"

  kivBindAccessors<&RecordThing::extra, &RecordThing::setExtra>(cls, "late");
  ThingPtr after = NewThing(cls);
  harness_.Load(record);
  harness_.Read(ev_, after.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(after->count_, 3);
  EXPECT_EQ(after->extra_, 9);
}

// The writing side of the same rule: a failed getter lookup must not be remembered. A missing
// getter is an error, unlike a missing setter, so the first write raises where the first read of
// such a class did not.
TEST_F(RecordTest, GetterBoundAfterARecordWasWrittenGivesTheNextRecordItsValue) {
  KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    KIVClass* made = MakeBareClass("CodecLateGetterThing");
    kivBindAccessors<&RecordThing::count, &RecordThing::setCount>(made, "count");
    EXPECT_TRUE(kivRegisterInterface(ev, "CodecLateGetterThing", "KIVPPersistentObject",
                                     {{"persistent", "count late"}},
                                     {{"count", TC_long, {}}, {"late", TC_long, {}}}));
    return made;
  }();
  ThingPtr thing = NewThing(cls);
  thing->count_ = 3;
  thing->extra_ = 9;
  harness_.Write(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 32));  // nothing gives "late" yet
  kivEnvClearException(ev_);

  kivBindAccessors<&RecordThing::extra, &RecordThing::setExtra>(cls, "late");
  // A second harness gives the new record its own empty media, so it can be compared whole,
  // without the incomplete record in front of it.
  CodecHarness again;
  again.Write(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(again.written(),
            (std::vector<P>{P::String("count"), P::Long(4), P::Long(3), P::String("late"),
                            P::Long(4), P::Long(9), P::String("$_EOA_$")}));
}

// After the array's kind 21 come the element kind 4 and the count 3, then a kind and a value for
// each element: 4, 1, 4, 2, 4, 3. The setter receives the finished struct once.
TEST_F(RecordTest, ArrayAttributeIsHandedToItsSetter) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("cells"), P::Long(21), P::Long(4), P::Long(3), P::Long(4), P::Long(1),
                 P::Long(4), P::Long(2), P::Long(4), P::Long(3), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(thing->cells_.c[0], 1);
  EXPECT_EQ(thing->cells_.c[2], 3);
}

// The header promises two longs (kind 4), but the second element carries kind 3, which raises code
// 34. The entry for "label" was complete before that and keeps its effect. The setter for "scores"
// is not called, so the object never holds the half-filled buffer.
TEST_F(RecordTest, DamagedValueIsReleasedAndLeavesTheAttribute) {
  ThingPtr thing = NewThing(ThingClass());
  thing->label_ = kivMemStrdup("before");
  // A sequence whose second element has the wrong kind: the storage made for it goes.
  harness_.Load({P::String("label"), P::Long(19), P::String("after"), P::String("scores"),
                 P::Long(20), P::Long(4), P::Long(2), P::Long(2), P::Long(4), P::Long(1),
                 P::Long(3), P::Short(2), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 34));
  EXPECT_STREQ(thing->label_, "after");
  EXPECT_EQ(thing->scores_._buffer, nullptr);
}

// A million longs would need 4,000,000 bytes, far beyond what a record of eight primitives can
// supply. The length is checked against the allowance before the elements are read, so the failure
// is code 45 and not an end of file.
TEST_F(RecordTest, SequenceLongerThanTheRecordCanHoldIsRefused) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("scores"), P::Long(20), P::Long(4), P::Long(1000000), P::Long(1000000),
                 P::Long(4), P::Long(1), P::String("$_EOA_$")});
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 45));
  EXPECT_EQ(thing->scores_._buffer, nullptr);
}

// The entry for "count" is complete and takes effect. The reader then asks for another name and
// meets the end of the media, reported as major code 1 with minor 0.
TEST_F(RecordTest, RecordWithoutTheMarkerEndsWithTheMediaError) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("count"), P::Long(4), P::Long(1)});  // no marker: end of file
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 1, 0));
  EXPECT_EQ(thing->count_, 1);
}

TEST_F(RecordTest, MediaFailureEndsTheRecordAndIsPassedOn) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.Load({P::String("count"), P::Long(4), P::Long(3), P::String("label"), P::Long(19),
                 P::String("abc"), P::String("$_EOA_$")});
  // The first four operations succeed: "count", 4, 3 and "label". The fifth fails, so label_ stays
  // null while count_ has already been set.
  harness_.media()->failAfter(4);  // the kind of the label fails
  harness_.Read(ev_, thing.get());
  EXPECT_TRUE(Raised(ev_, 1, EIO));
  EXPECT_EQ(thing->count_, 3);
  EXPECT_EQ(thing->label_, nullptr);
}

// A missing media raises code 25 and a missing object code 14. Each call gets just one null, so
// that the code shows which argument was refused.
TEST_F(RecordTest, MissingMediaOrObjectIsRefused) {
  ThingPtr thing = NewThing(ThingClass());
  harness_.codec()->kivpEDWrite(ev_, nullptr, thing.get());
  EXPECT_TRUE(Raised(ev_, 2, 25));
  kivEnvClearException(ev_);
  harness_.codec()->kivpEDRead(ev_, harness_.media(), nullptr);
  EXPECT_TRUE(Raised(ev_, 2, 14));
}

// The abstract class raises nothing and makes no media call, so a subclass that leaves out one of
// the two methods gets a silent no-op instead of an error.
TEST(EncoderDecoderAbstractTest, BothMethodsChangeNothing) {
  KIVLocalEnvironment ev;
  ScopedMemoryMedia media;
  ThingPtr thing = NewThing(ThingClass());
  // This is a raw pointer, unlike the objects from NewThing, so the test destroys it itself at the
  // end.
  auto* codec =
      kivCreateInstanceOf<KIVPEncoderDecoderAbstract>(KIVPEncoderDecoderAbstractNewClass(2, 1));
  codec->kivpEDWrite(ev, media.get(), thing.get());
  codec->kivpEDRead(ev, media.get(), thing.get());
  EXPECT_TRUE(NothingRaised(ev));
  EXPECT_EQ(media->operationCount(), 0u);
  kivDestroyObject(codec);
}

}  // namespace
