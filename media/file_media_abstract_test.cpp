/*
 * Exercises the abstract file media through instances made from class objects. One test hands
 * marked variables to the operations and expects the marks back; the other checks the runtime
 * class relation and that opening and closing raise nothing. Each has an Environment of its own,
 * which must hold no exception at the end.
 */
#include "kivp/file_media_abstract.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kiv/owned.h"

namespace {

// Puts the new instance into its owner at once. T must fit the class object passed in; a failed
// creation is recorded here, but the null is still returned.
template <typename T>
KIVOwned<T> Make(KIVClass* cls) {
  KIVOwned<T> object(kivCreateInstanceOf<T>(cls));
  EXPECT_NE(object, nullptr);
  return object;
}

// Every operation of the abstract file media succeeds, does nothing and leaves what its
// caller handed in as it was.
TEST(FileMediaAbstractTest, EveryOperationDoesNothingAndLeavesOutParametersAlone) {
  KIVOwned<KIVPFileMediaAbstract> media =
      Make<KIVPFileMediaAbstract>(KIVPFileMediaAbstractNewClass(2, 1));
  Environment ev;
  char bytes[8];
  // The marks have no closing zero, so they are compared by count further down.
  std::memset(bytes, 'x', sizeof bytes);
  media->kivpInitReadWrite(&ev, "medium");
  media->kivpInitReadOnly(&ev, "medium");
  media->kivpOpen(&ev);
  // A medium that kept a position would stand at 40 - 3 = 37 now, so the expected 0 shows that
  // both seeks were ignored.
  media->kivpSeekPosition(&ev, 40);
  media->kivpSeekPositionRel(&ev, -3);
  EXPECT_EQ(media->kivpGetOffset(&ev), 0);
  media->kivpWriteBytes(&ev, "abc", 3);
  media->kivpWriteOctet(&ev, 1);
  media->kivpWriteShort(&ev, -2);
  media->kivpWriteUnsignedShort(&ev, 3);
  media->kivpWriteLong(&ev, -4);
  media->kivpWriteUnsignedLong(&ev, 5);
  media->kivpWriteDouble(&ev, 6.5);
  media->kivpWriteFloat(&ev, 7.5f);
  media->kivpWriteCharacter(&ev, 'c');
  media->kivpWriteKivobject(&ev, media.get(), nullptr);
  media->kivpWriteString(&ev, "text");
  media->kivpWriteLine(&ev, "line\r\n");
  media->kivpWriteTypeCode(&ev, nullptr);

  media->kivpReadBytes(&ev, bytes, sizeof bytes);
  media->kivpReadStringToBuffer(&ev, bytes, sizeof bytes);
  media->kivpReadLine(&ev, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(8, 'x'));

  // The values differ from one another and from zero, so a reader that clears its variable is
  // noticed.
  uint8_t octet = 11;
  int16_t shortValue = 12;
  uint16_t unsignedShort = 13;
  int32_t longValue = 14;
  uint32_t unsignedLong = 15;
  double doubleValue = 16.5;
  float floatValue = 17.5f;
  char character = 'q';
  KIVObject* object = media.get();
  // Points at the local array and must therefore never be freed; a changed pointer would show that
  // a string was allocated.
  char* string = bytes;
  // Not a real type code, merely an address to compare afterwards.
  TypeCode typeCode = reinterpret_cast<TypeCode>(bytes);
  media->kivpReadOctet(&ev, &octet);
  media->kivpReadShort(&ev, &shortValue);
  media->kivpReadUnsignedShort(&ev, &unsignedShort);
  media->kivpReadLong(&ev, &longValue);
  media->kivpReadUnsignedLong(&ev, &unsignedLong);
  media->kivpReadDouble(&ev, &doubleValue);
  media->kivpReadFloat(&ev, &floatValue);
  media->kivpReadCharacter(&ev, &character);
  media->kivpReadKivobject(&ev, &object);
  media->kivpReadString(&ev, &string);
  media->kivpReadTypeCode(&ev, &typeCode);
  EXPECT_EQ(octet, 11);
  EXPECT_EQ(shortValue, 12);
  EXPECT_EQ(unsignedShort, 13);
  EXPECT_EQ(longValue, 14);
  EXPECT_EQ(unsignedLong, 15u);
  EXPECT_EQ(doubleValue, 16.5);
  EXPECT_EQ(floatValue, 17.5f);
  EXPECT_EQ(character, 'q');
  EXPECT_EQ(object, media.get());
  EXPECT_EQ(string, bytes);
  EXPECT_EQ(typeCode, reinterpret_cast<TypeCode>(bytes));
  media->kivpClose(&ev);
  EXPECT_EQ(media->kivpGetOffset(&ev), 0);
  EXPECT_FALSE(kivEnvHasException(&ev));
}

TEST(FileMediaAbstractTest, FileMediaIsAMediaInterface) {
  KIVOwned<KIVPFileMediaAbstract> media =
      Make<KIVPFileMediaAbstract>(KIVPFileMediaAbstractNewClass(2, 1));
  // Asks the runtime class objects, whose parent is named in KIV_DEFINE_CLASS and not derived from
  // the C++ base class.
  EXPECT_TRUE(kivIsOfClass(media.get(), KIVPMediaInterfaceAbstractNewClass(2, 1)));
  KIVOwned<KIVPMediaInterfaceAbstract> plain =
      Make<KIVPMediaInterfaceAbstract>(KIVPMediaInterfaceAbstractNewClass(2, 1));
  Environment ev;
  // The cast gives both list elements the same pointer type, so that one loop runs the parent and
  // the file media alike.
  for (KIVPMediaInterfaceAbstract* medium :
       {plain.get(), static_cast<KIVPMediaInterfaceAbstract*>(media.get())}) {
    medium->kivpOpen(&ev);
    medium->kivpClose(&ev);
  }
  EXPECT_FALSE(kivEnvHasException(&ev));
}

}  // namespace
