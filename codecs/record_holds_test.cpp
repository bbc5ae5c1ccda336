// Records on the library's own file media: a value that reaches no object is read and
// written whole under one hold of the framework mutex, while every accessor runs outside
// any hold, so that an accessor may wait for a thread that needs the mutex.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "framework/framework_mutex.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/binary_file_media.h"
#include "kivp/persistent_class.h"
#include "kivp/text_file_media.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

// What the accessors saw: every call, and those made while their own thread held the
// framework mutex. Set by the test on the thread that runs the records.
struct AccessorLog {
  int calls = 0;
  int underTheMutex = 0;
};
AccessorLog* currentLog = nullptr;

void Probe() {
  ++currentLog->calls;
  if (kivMutexHeldByCaller(kivpFrameworkMutex())) ++currentLog->underTheMutex;
}

class ProbedThing : public KIVPPersistentObject {
 public:
  int32_t count(Environment*) {
    Probe();
    return count_;
  }
  void setCount(Environment*, int32_t value) {
    Probe();
    count_ = value;
  }
  char* label(Environment*) {
    Probe();
    return label_;
  }
  void setLabel(Environment*, char* value) {
    Probe();
    kivMemFree(label_);
    label_ = value;
  }
  KIVSequence<int32_t> scores(Environment*) {
    Probe();
    return scores_;
  }
  void setScores(Environment*, const KIVSequence<int32_t>& value) {
    Probe();
    kivMemFree(scores_._buffer);
    scores_ = value;
  }
  void kivUninit() override {
    kivMemFree(label_);
    kivMemFree(scores_._buffer);
    KIVPPersistentObject::kivUninit();
  }

  int32_t count_ = 0;
  char* label_ = nullptr;                       // owned
  KIVSequence<int32_t> scores_{0, 0, nullptr};  // owned buffer
};

KIVClass* ProbedClass() {
  static KIVClass* cls = [] {
    KIVLocalEnvironment ev;
    KIVTypeCodeHolder longs(tcNewSequence(ev, TC_long, 0));
    KIVPClassDeclaration<ProbedThing> declaration("CodecProbedThing");
    declaration.persistent("count label scores")
        .attribute<&ProbedThing::count, &ProbedThing::setCount>("count", TC_long)
        .attribute<&ProbedThing::label, &ProbedThing::setLabel>("label", TC_string)
        .attribute<&ProbedThing::scores, &ProbedThing::setScores>("scores", longs);
    KIVClass* made = declaration.declare(ev);
    EXPECT_NE(made, nullptr) << declaration.failure();
    return made;
  }();
  return cls;
}

struct MediumCase {
  const char* name;
  KIVClass* (*mediumClass)(long, long);
};

void PrintTo(const MediumCase& medium, std::ostream* out) { *out << medium.name; }

class RecordHoldTest : public testing::TestWithParam<MediumCase> {
 protected:
  TemporaryDirectory dir_;
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  KIVLocalEnvironment ev_;
};

TEST_P(RecordHoldTest, AccessorsRunWithoutTheFrameworkMutexAndEveryValueComesBack) {
  KIVOwned<KIVPAsciiMediaInterface> medium(
      kivCreateInstanceOf<KIVPAsciiMediaInterface>(GetParam().mediumClass(2, 1)));
  const std::string path = dir_.File("g");
  medium->kivpInitReadWrite(ev_, path.c_str());
  medium->kivpOpen(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  KIVOwned<KIVPAttrEncoderDecoder> codec(
      kivCreateInstanceOf<KIVPAttrEncoderDecoder>(KIVPAttrEncoderDecoderNewClass(2, 1)));
  AccessorLog log;
  currentLog = &log;

  KIVOwned<ProbedThing> thing(kivCreateInstanceOf<ProbedThing>(ProbedClass()));
  thing->count_ = -7;
  thing->label_ = kivMemStrdup("seven");
  std::vector<int32_t> scores{3, -1, 40000};
  thing->scores_ = KIVSequence<int32_t>{3, 3, static_cast<int32_t*>(kivMemAlloc(3 * 4))};
  std::copy(scores.begin(), scores.end(), thing->scores_._buffer);
  codec->kivpEDWrite(ev_, medium.get(), thing.get());
  ASSERT_TRUE(NothingRaised(ev_));
  int32_t length = medium->kivpGetOffset(ev_);

  KIVOwned<ProbedThing> copy(kivCreateInstanceOf<ProbedThing>(ProbedClass()));
  medium->kivpSeekPosition(ev_, 0);
  copy->kivpSetMIOffset(ev_, 0);
  copy->kivpSetStoredLength(ev_, length);
  codec->kivpEDRead(ev_, medium.get(), copy.get());
  currentLog = nullptr;
  ASSERT_TRUE(NothingRaised(ev_));

  EXPECT_EQ(copy->count_, -7);
  EXPECT_STREQ(copy->label_, "seven");
  ASSERT_EQ(copy->scores_._length, 3u);
  EXPECT_EQ(std::vector<int32_t>(copy->scores_._buffer, copy->scores_._buffer + 3), scores);
  EXPECT_EQ(log.calls, 6);  // three getters, three setters
  EXPECT_EQ(log.underTheMutex, 0);
}

INSTANTIATE_TEST_SUITE_P(OwnMedia, RecordHoldTest,
                         testing::Values(MediumCase{"Text", KIVPAsciiMediaInterfaceNewClass},
                                         MediumCase{"Binary", KIVPBinaryFileMediaNewClass}),
                         [](const testing::TestParamInfo<MediumCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
