// Declaring persistent classes: what a declaration makes, and what it refuses before
// making anything.
#include "kivp/persistent_class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_harness.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/m_persistent_object.h"
#include "memory_file_media.h"
#include "text_medium.h"

namespace {

using P = Primitive;

// Two 4-byte members, 8 bytes in all, matching the struct that PointType describes; the accessor
// check compares these sizes.
struct Point {
  int32_t x;
  int32_t y;
};

// One C++ class behind many declarations: each test picks the accessors it needs under its own
// class name. The fields are public so that tests can fill and compare them directly.
class Account : public KIVPPersistentObject {
 public:
  int32_t number(Environment*) { return number_; }
  void setNumber(Environment*, int32_t value) { number_ = value; }
  double balance(Environment*) { return balance_; }
  void setBalance(Environment*, double value) { balance_ = value; }
  const char* owner(Environment*) { return owner_; }
  // Takes over the string, which must come from the kivMem functions because kivUninit frees it
  // with kivMemFree.
  void setOwner(Environment*, char* value) {
    kivMemFree(owner_);
    owner_ = value;
  }
  KIVSequence<int32_t> history(Environment*) { return history_; }
  void setHistory(Environment*, const KIVSequence<int32_t>& value) {
    kivMemFree(history_._buffer);
    // Copies only the sequence header, so the object now owns the buffer that value points to.
    history_ = value;
  }
  Point origin(Environment*) { return origin_; }
  // Takes the struct through a pointer, the form that only setters may use for an aggregate, while
  // the getter returns it by value.
  void setOrigin(Environment*, const Point* value) { origin_ = *value; }
  KIVPPersistentObject* partner(Environment*) { return partner_; }
  void setPartner(Environment*, KIVPPersistentObject* value) { partner_ = value; }

  // The same attributes in the older call style.
  int32_t olderNumber() { return number_; }
  // Having no Environment parameter is what marks an accessor as older style.
  void setOlderNumber(int32_t value) { number_ = value; }
  // Returns 2 bytes, too narrow for the 4 of TC_long, so the declaration using it as a getter must
  // fail.
  int16_t shortNumber(Environment*) { return static_cast<int16_t>(number_); }
  // Takes a floating value, which no integer kind accepts.
  void setDoubleNumber(Environment*, double value) { number_ = static_cast<int32_t>(value); }
  // Returns a pointer, which would fit TC_string but not TC_long.
  const char* text(Environment*) { return owner_; }

  // Releases what the object owns before the parent's part is torn down. partner_ is left alone
  // because the object only refers to it.
  void kivUninit() override {
    kivMemFree(owner_);
    kivMemFree(history_._buffer);
    KIVPPersistentObject::kivUninit();
  }

  int32_t number_ = 0;
  double balance_ = 0;
  char* owner_ = nullptr;                        // owned
  KIVSequence<int32_t> history_{0, 0, nullptr};  // owned buffer
  Point origin_{};
  KIVPPersistentObject* partner_ = nullptr;  // not owned
};

using AccountPtr = KIVOwned<Account>;

// Made on the first call and shared from then on; each declaration duplicates the type code it is
// given.
TypeCode PointType() {
  static TypeCode type = [] {
    KIVLocalEnvironment ev;
    return tcNewStruct(ev, "Point", {{"x", TC_long}, {"y", TC_long}});
  }();
  return type;
}
TypeCode LongsType() {
  static TypeCode type = [] {
    KIVLocalEnvironment ev;
    return tcNewSequence(ev, TC_long, 0);
  }();
  return type;
}

// Declared only once, since a second declaration of "CodecAccount" would be refused as registered
// already. It covers both ways to mark an attribute: three are named in the class-level list,
// which mixes a space and a comma as separators, and three carry the modifier themselves.
KIVClass* AccountClass() {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    KIVPClassDeclaration<Account> declaration("CodecAccount");
    KIVClass* made = declaration.version(3, 2)
                         .persistent("number balance, owner")
                         .attribute<&Account::number, &Account::setNumber>("number", TC_long)
                         .attribute<&Account::balance, &Account::setBalance>("balance", TC_double)
                         .attribute<&Account::owner, &Account::setOwner>("owner", TC_string)
                         .attribute<&Account::history, &Account::setHistory>("history", LongsType(),
                                                                             {KIVP_PERSISTENT})
                         .attribute<&Account::origin, &Account::setOrigin>("origin", PointType(),
                                                                           {KIVP_PERSISTENT})
                         .attribute<&Account::partner, &Account::setPartner>("partner", TC_Object,
                                                                             {KIVP_PERSISTENT})
                         .encoderDecoder("KIVPAttrEncoderDecoder")
                         .declare(ev);
    // declaration.failure() says why a null class came back; the text belongs to the declaration,
    // so it is read while that still exists.
    EXPECT_NE(made, nullptr) << declaration.failure();
    return made;
  }();
  return cls;
}

// The returned pointer owns the object and destroys it when it goes out of scope.
AccountPtr NewAccount(KIVClass* cls) { return AccountPtr(kivCreateInstanceOf<Account>(cls)); }

// Stores an account holding a value of each declared kind, then reads the record into a fresh
// object and compares the fields.
TEST(PersistentClassTest, DeclaredClassStoresAndRestoresEveryAttribute) {
  KIVLocalEnvironment ev;
  AccountPtr account = NewAccount(AccountClass());
  AccountPtr partner = NewAccount(AccountClass());
  ASSERT_NE(account, nullptr);
  account->number_ = 12;
  account->balance_ = 99.5;
  // Allocated with the kivMem functions, as is the history buffer below, because the account frees
  // both in kivUninit.
  account->owner_ = kivMemStrdup("Ada");
  auto* history = static_cast<int32_t*>(kivMemAlloc(2 * sizeof(int32_t)));
  history[0] = 3;
  history[1] = 4;
  // From here the account owns the buffer, and the test must not free it.
  account->history_ = {2, 2, history};
  account->origin_ = {-1, 1};
  // The partner stays owned by this test; the account holds a plain pointer to it.
  account->partner_ = partner.get();

  CodecHarness harness;
  harness.Write(ev, account.get());
  ASSERT_TRUE(NothingRaised(ev));
  const std::vector<Primitive>& record = harness.written();
  // A simple attribute takes three primitives: name, kind and value. So number starts at 0,
  // balance at 3, owner at 6 and history at 9. History and origin together run up to 24, partner
  // fills 25 to 27 with its object reference last, and the end marker is 28.
  ASSERT_EQ(record.size(), 29u);
  EXPECT_EQ(record[0], P::String("number"));
  EXPECT_EQ(record[3], P::String("balance"));
  EXPECT_EQ(record[6], P::String("owner"));
  EXPECT_EQ(record[9], P::String("history"));
  EXPECT_EQ(record[27], P::Object(partner.get()));

  // A new object has zeros and null pointers, so values that match below can only have come from
  // the record.
  AccountPtr copy = NewAccount(AccountClass());
  harness.Read(ev, copy.get());
  ASSERT_TRUE(NothingRaised(ev));
  EXPECT_EQ(copy->number_, 12);
  EXPECT_EQ(copy->balance_, 99.5);
  EXPECT_STREQ(copy->owner_, "Ada");
  // Asserted, not just expected, because the next line indexes the buffer.
  ASSERT_EQ(copy->history_._length, 2u);
  EXPECT_EQ(copy->history_._buffer[1], 4);
  EXPECT_EQ(copy->origin_.x, -1);
  EXPECT_EQ(copy->origin_.y, 1);
  // The reference comes back as the same object, not as a copy of it.
  EXPECT_EQ(copy->partner_, partner.get());
}

// Checks each thing a declaration leaves behind: the class under its name, the parent, the
// version, the encoder name and the repository entry.
TEST(PersistentClassTest, DeclarationMakesTheClassAndWritesItsInterface) {
  KIVClass* cls = AccountClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(kivLookupClassByName("CodecAccount"), cls);
  // AccountClass gives no parent, so the declaration falls back to the persistent root class. The
  // base interface checked below follows from the same default.
  EXPECT_EQ(cls->kivParentClass(), KIVPPersistentObjectNewClass(2, 1));
  long major = 0;
  long minor = 0;
  kivClassVersion(cls, &major, &minor);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 2);
  KIVLocalEnvironment ev;
  EXPECT_STREQ(dynamic_cast<M_KIVPPersistentObject*>(cls)->kivpGetClassLevelEncoderDecoderName(ev),
               "KIVPAttrEncoderDecoder");

  auto* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  InterfaceDef* definition = repository->kivLookupId(ev, "CodecAccount");
  ASSERT_NE(definition, nullptr);
  EXPECT_STREQ(definition->kivBaseInterface(ev), "KIVPPersistentObject");
  KIVSequence<KIVModifier> modifiers = definition->kivModifiers(ev);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < modifiers._length; ++i) {
    // Appending value directly requires it to be non-null, which holds for both modifiers here:
    // the list has text and the added call style is "idl".
    texts.push_back(std::string(modifiers._buffer[i].name) + "=" + modifiers._buffer[i].value);
  }
  // The declaration's own modifiers come first. The call style is appended after them because none
  // was given, and it is "idl" because the accessors take an Environment.
  EXPECT_EQ(texts, (std::vector<std::string>{"persistent=number balance, owner", "callstyle=idl"}));
  kivDestroyObject(repository);
}

// Derives from Account in C++ just as "CodecSaving" derives from "CodecAccount" in the runtime, so
// the inherited accessors find the fields they expect.
class Saving : public Account {
 public:
  int32_t rate(Environment*) { return rate_; }
  void setRate(Environment*, int32_t value) { rate_ = value; }
  int32_t rate_ = 0;
};

// The child's list names one inherited attribute and one of its own. Both are accepted, because
// names are looked up among the parent's registered attributes as well.
TEST(PersistentClassTest, SubclassStoresItsParentsAttributesFirst) {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    // IDL style, as its parent: the inherited accessors are called in the child's style.
    return KIVPClassDeclaration<Saving>("CodecSaving")
        .parent(AccountClass())
        .persistent("number, rate")
        .attribute<&Saving::rate, &Saving::setRate>("rate", TC_long)
        .declare(ev);
  }();
  ASSERT_NE(cls, nullptr);
  KIVLocalEnvironment ev;
  KIVOwned<Saving> saving(kivCreateInstanceOf<Saving>(cls));
  saving->number_ = 5;
  saving->rate_ = 2;
  CodecHarness harness;
  harness.Write(ev, saving.get());
  ASSERT_TRUE(NothingRaised(ev));
  std::vector<std::string> names;
  // Kinds and numbers are not strings and drop out here. The end marker is a string with text, so
  // it stays as the last name.
  for (const Primitive& p : harness.written()) {
    // Strings are the names, but for the owner's value, the empty string.
    if (p.type() == P::Type::kString && !p.text().empty()) names.push_back(p.text());
  }
  // Every attribute the parent declares is stored in the child too.
  EXPECT_EQ(names, (std::vector<std::string>{"number", "balance", "owner", "history", "origin",
                                             "partner", "rate", "$_EOA_$"}));
}

// The names of the attributes a record of object holds, in order.
std::vector<std::string> StoredNames(KIVPPersistentObject* object) {
  // Works only for objects whose attributes each take exactly three primitives, such as longs. A
  // sequence or struct takes more and would shift the later steps off the names. For one long
  // named total, positions 0 and 3 give "total" and the end marker.
  KIVLocalEnvironment ev;
  CodecHarness harness;
  harness.Write(ev, object);
  EXPECT_TRUE(NothingRaised(ev));
  std::vector<std::string> names;
  const std::vector<Primitive>& record = harness.written();
  // Each entry is the attribute's name, its kind and its value; the record ends with the
  // end marker.
  for (size_t i = 0; i < record.size(); i += 3) names.push_back(record[i].text());
  return names;
}

// Two attributes of the same type, so that a difference in how they are stored comes from their
// modifiers alone.
class Counter : public KIVPPersistentObject {
 public:
  int32_t total(Environment*) { return total_; }
  void setTotal(Environment*, int32_t value) { total_ = value; }
  int32_t cached(Environment*) { return cached_; }
  void setCached(Environment*, int32_t value) { cached_ = value; }
  int32_t total_ = 0;
  int32_t cached_ = 0;
};

// Adds one attribute of its own to the two it inherits from Counter.
class LoggedCounter : public Counter {
 public:
  int32_t level(Environment*) { return level_; }
  void setLevel(Environment*, int32_t value) { level_ = value; }
  int32_t level_ = 0;
};

// Without any persistent list, a declared attribute is stored and one marked transient is
// neither stored nor restored; a child's list may store what its parent leaves transient.
TEST(PersistentClassTest, DeclaredAttributesPersistUnlessMarkedTransient) {
  KIVLocalEnvironment ev;
  // total has no modifier, so the declaration adds "persistent" to it; cached is marked transient
  // and is left as it is.
  KIVClass* counterClass =
      KIVPClassDeclaration<Counter>("CodecCounter")
          .attribute<&Counter::total, &Counter::setTotal>("total", TC_long)
          .attribute<&Counter::cached, &Counter::setCached>("cached", TC_long, {KIVP_TRANSIENT})
          .declare(ev);
  ASSERT_NE(counterClass, nullptr);
  // Must follow the parent's declaration, because the inherited names are read from the parent's
  // registered interface. Listing "cached" is allowed here: the child does not declare that
  // attribute itself, so the parent's transient mark is no contradiction.
  KIVClass* loggedClass =
      KIVPClassDeclaration<LoggedCounter>("CodecLoggedCounter")
          .parent(counterClass)
          .persistent("cached")
          .attribute<&LoggedCounter::level, &LoggedCounter::setLevel>("level", TC_long)
          .declare(ev);
  ASSERT_NE(loggedClass, nullptr);

  KIVOwned<Counter> counter(kivCreateInstanceOf<Counter>(counterClass));
  counter->total_ = 7;
  // Set to something other than the default, so that the 0 found in the copy shows that the value
  // never travelled.
  counter->cached_ = 99;
  EXPECT_EQ(StoredNames(counter.get()), (std::vector<std::string>{"total", "$_EOA_$"}));
  CodecHarness harness;
  harness.Write(ev, counter.get());
  KIVOwned<Counter> copy(kivCreateInstanceOf<Counter>(counterClass));
  harness.Read(ev, copy.get());
  ASSERT_TRUE(NothingRaised(ev));
  EXPECT_EQ(copy->total_, 7);
  EXPECT_EQ(copy->cached_, 0);

  KIVOwned<LoggedCounter> logged(kivCreateInstanceOf<LoggedCounter>(loggedClass));
  // total is stored through the modifier added in the parent, cached through the child's list, and
  // level through the modifier added in the child. Inherited attributes come before the child's
  // own.
  EXPECT_EQ(StoredNames(logged.get()),
            (std::vector<std::string>{"total", "cached", "level", "$_EOA_$"}));
}

// No call style is given, so it has to be worked out from accessors that take no Environment.
TEST(PersistentClassTest, OlderCallStyleClassRoundTrips) {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    return KIVPClassDeclaration<Account>("CodecOlderAccount")
        .persistent("number")
        .attribute<&Account::olderNumber, &Account::setOlderNumber>("number", TC_long)
        .declare(ev);
  }();
  ASSERT_NE(cls, nullptr);
  KIVLocalEnvironment ev;
  auto* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  KIVSequence<KIVModifier> modifiers =
      repository->kivLookupId(ev, "CodecOlderAccount")->kivModifiers(ev);
  // Guards the index below. Entry 0 is the persistent list and entry 1 the call style that the
  // declaration appended.
  ASSERT_EQ(modifiers._length, 2u);
  EXPECT_STREQ(modifiers._buffer[1].value, "oidl");
  kivDestroyObject(repository);

  AccountPtr account = NewAccount(cls);
  // A negative number also shows that the sign survives the round trip.
  account->number_ = -8;
  CodecHarness harness;
  harness.Write(ev, account.get());
  AccountPtr copy = NewAccount(cls);
  harness.Read(ev, copy.get());
  ASSERT_TRUE(NothingRaised(ev));
  EXPECT_EQ(copy->number_, -8);
}

// Each declaration below is refused before anything is made.
TEST(PersistentClassTest, DeclarationsThatCannotWorkAreRefused) {
  // Makes sure that "CodecAccount" exists whichever tests ran before: one case needs it as a
  // parent and the last one needs its name to be taken.
  AccountClass();
  // why is a part of the expected failure text, chosen to tell this refusal from the others.
  // declare is a plain function pointer, so the lambdas below cannot capture anything.
  struct Case {
    const char* name;
    KIVClass* (*declare)(Environment* ev, std::string* failure);
    const char* why;
  };
  auto run = [](Environment* ev, std::string* failure, KIVPClassDeclaration<Account>& d) {
    // The failure text is fetched after the attempt and while the declaration is still alive, then
    // copied out for the loop.
    KIVClass* cls = d.declare(ev);
    *failure = d.failure();
    return cls;
  };
  // The plus sign turns the lambda into a function pointer. Being static, it can be used inside
  // the cases' lambdas without a capture.
  static auto* runner = +run;
  const Case cases[] = {
      {"CodecBadGetter",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecBadGetter");
         // The getter gives 2 bytes where TC_long needs 4.
         d.attribute<&Account::shortNumber>("number", TC_long);
         return runner(ev, f, d);
       },
       "getter"},
      {"CodecBadSetter",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecBadSetter");
         // The getter fits, so the check goes on to the setter and refuses its double.
         d.attribute<&Account::number, &Account::setDoubleNumber>("number", TC_long);
         return runner(ev, f, d);
       },
       "setter"},
      {"CodecPointerForLong",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecPointerForLong");
         d.attribute<&Account::text>("number", TC_long);
         return runner(ev, f, d);
       },
       "getter"},
      {"CodecStructTooSmall",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecStructTooSmall");
         // The accessors carry an 8-byte Point, while the type code describes a sequence, whose
         // in-memory form has another size. The getter is checked first, so the message is about
         // it.
         d.attribute<&Account::origin, &Account::setOrigin>("origin", LongsType());
         return runner(ev, f, d);
       },
       "getter"},
      {"CodecMixedStyles",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecMixedStyles");
         // The getter takes no Environment and the setter does, so the clash shows within a single
         // attribute.
         d.attribute<&Account::olderNumber, &Account::setNumber>("number", TC_long);
         return runner(ev, f, d);
       },
       "both call styles"},
      {"CodecContradictedStyle",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecContradictedStyle");
         // The modifier is set before the attribute, yet the conflict is still found, because
         // class modifiers are compared after all accessors.
         d.modifier("callstyle", "oidl")
             .attribute<&Account::number, &Account::setNumber>("number", TC_long);
         return runner(ev, f, d);
       },
       "contradicts"},
      {"CodecOlderChildOfIdl",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecOlderChildOfIdl");
         // Consistent in itself, but the parent's accessors are IDL style and would be called in
         // the child's style.
         d.parent(AccountClass()).attribute<&Account::olderNumber>("again", TC_long);
         return runner(ev, f, d);
       },
       "parent"},
      {"CodecNotPersistentParent",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecNotPersistentParent");
         // Has no attributes, so nothing else can be refused before the parent is tested.
         d.parent(KIVObjectNewClass(1, 4));
         return runner(ev, f, d);
       },
       "not a persistent class"},
      {"CodecTwiceNamed",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecTwiceNamed");
         // The first use of the name passes every check of its own; the second fails as soon as
         // its name is seen.
         d.attribute<&Account::number>("number", TC_long)
             .attribute<&Account::number>("number", TC_long);
         return runner(ev, f, d);
       },
       "twice"},
      {"CodecMisspeltList",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecMisspeltList");
         // The first name is valid, which shows that the walk continues past good names to the
         // misspelt one.
         d.persistent("number, balanse")
             .attribute<&Account::number, &Account::setNumber>("number", TC_long)
             .attribute<&Account::balance, &Account::setBalance>("balance", TC_double);
         return runner(ev, f, d);
       },
       "names 'balanse', which is not an attribute of CodecMisspeltList"},
      {"CodecListByModifier",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecListByModifier");
         // A list given as a general modifier is checked like one given through persistent().
         // Names are case-sensitive, so "Number" does not match "number".
         d.modifier("persistent", "Number")
             .attribute<&Account::number, &Account::setNumber>("number", TC_long);
         return runner(ev, f, d);
       },
       "names 'Number'"},
      {"CodecListNamesTransient",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecListNamesTransient");
         // The attribute exists, so the refusal comes from its transient mark and not from an
         // unknown name.
         d.persistent("number")
             .attribute<&Account::number, &Account::setNumber>("number", TC_long, {KIVP_TRANSIENT});
         return runner(ev, f, d);
       },
       "names 'number', which is declared transient"},
      {"CodecPersistentAndTransient",
       [](Environment* ev, std::string* f) {
         KIVPClassDeclaration<Account> d("CodecPersistentAndTransient");
         // The contradiction lies within one attribute's own modifiers and needs no class-level
         // list.
         d.attribute<&Account::number>("number", TC_long, {KIVP_PERSISTENT, KIVP_TRANSIENT});
         return runner(ev, f, d);
       },
       "both persistent and transient"},
      {"CodecAccount",  // registered already, by AccountClass()
       [](Environment* ev, std::string* f) {
         // An empty declaration passes all the earlier checks and reaches the last one, which
         // looks up its own name.
         KIVPClassDeclaration<Account> d("CodecAccount");
         return runner(ev, f, d);
       },
       "registered already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so an exception left by one refusal cannot satisfy the check of the
    // next.
    KIVLocalEnvironment ev;
    std::string failure;
    EXPECT_EQ(c.declare(ev, &failure), nullptr);
    EXPECT_STREQ(kivEnvExceptionName(ev), KIV_EX_BAD_PARAM);
    EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
    // A refused declaration must not leave a class behind, which holds because the checks run
    // before the class is made. "CodecAccount" is exempt, since its class exists from the
    // successful declaration.
    if (std::strcmp(c.name, "CodecAccount") != 0) {
      EXPECT_EQ(kivLookupClassByName(c.name), nullptr);
    }
  }
}

}  // namespace
