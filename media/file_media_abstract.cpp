/*
 * Gives the file media operations bodies that raise nothing, so that a concrete medium can be
 * built by overriding just a part of them. Control passes on in three places: opening and closing
 * go to the parent class, and reading an object's id goes to the object reader. An operation left
 * at its default looks like a success, since the environment stays clean.
 */
#include "kivp/file_media_abstract.h"

// Every operation does nothing and leaves its out-parameters as they were; only the
// position answers, with 0, and the remaining bytes, with -1 (unknown). Concrete media
// override what they support.

void KIVPFileMediaAbstract::kivpInitReadWrite(Environment*, const char*) {}
void KIVPFileMediaAbstract::kivpInitReadOnly(Environment*, const char*) {}
void KIVPFileMediaAbstract::kivpSeekPosition(Environment*, int32_t) {}
void KIVPFileMediaAbstract::kivpSeekPositionRel(Environment*, int32_t) {}
int32_t KIVPFileMediaAbstract::kivpGetOffset(Environment*) { return 0; }
// The buffer is not cleared either, so a caller that needs a defined content sets it beforehand.
void KIVPFileMediaAbstract::kivpReadBytes(Environment*, void*, int32_t) {}
void KIVPFileMediaAbstract::kivpWriteBytes(Environment*, const void*, int32_t) {}
void KIVPFileMediaAbstract::kivpWriteOctet(Environment*, uint8_t) {}
void KIVPFileMediaAbstract::kivpWriteShort(Environment*, int16_t) {}
void KIVPFileMediaAbstract::kivpWriteUnsignedShort(Environment*, uint16_t) {}
void KIVPFileMediaAbstract::kivpWriteLong(Environment*, int32_t) {}
void KIVPFileMediaAbstract::kivpWriteUnsignedLong(Environment*, uint32_t) {}
void KIVPFileMediaAbstract::kivpWriteDouble(Environment*, double) {}
void KIVPFileMediaAbstract::kivpWriteFloat(Environment*, float) {}
void KIVPFileMediaAbstract::kivpWriteCharacter(Environment*, char) {}
void KIVPFileMediaAbstract::kivpWriteKivobject(Environment*, KIVObject*, KIVPPersistentObject*) {}
void KIVPFileMediaAbstract::kivpWriteString(Environment*, const char*) {}
void KIVPFileMediaAbstract::kivpReadOctet(Environment*, uint8_t*) {}
void KIVPFileMediaAbstract::kivpReadShort(Environment*, int16_t*) {}
void KIVPFileMediaAbstract::kivpReadUnsignedShort(Environment*, uint16_t*) {}
void KIVPFileMediaAbstract::kivpReadLong(Environment*, int32_t*) {}
void KIVPFileMediaAbstract::kivpReadUnsignedLong(Environment*, uint32_t*) {}
void KIVPFileMediaAbstract::kivpReadDouble(Environment*, double*) {}
void KIVPFileMediaAbstract::kivpReadFloat(Environment*, float*) {}
void KIVPFileMediaAbstract::kivpReadCharacter(Environment*, char*) {}
void KIVPFileMediaAbstract::kivpReadKivobject(Environment*, KIVObject**) {}

// Goes through the overridable reader, so a medium that overrides kivpReadKivobject alone answers
// this call with it as well.
void KIVPFileMediaAbstract::kivpReadKivobjectId(Environment* ev, KIVObject** object) {
  kivpReadKivobject(ev, object);
}
// Nothing is allocated, and the pointer keeps its earlier value; a caller that frees the result
// afterwards must have set it to null.
void KIVPFileMediaAbstract::kivpReadString(Environment*, char**) {}
void KIVPFileMediaAbstract::kivpReadStringToBuffer(Environment*, char*, int32_t) {}
void KIVPFileMediaAbstract::kivpWriteLine(Environment*, const char*) {}
void KIVPFileMediaAbstract::kivpReadLine(Environment*, char*, int32_t) {}
void KIVPFileMediaAbstract::kivpWriteTypeCode(Environment*, TypeCode) {}
void KIVPFileMediaAbstract::kivpReadTypeCode(Environment*, TypeCode*) {}
void KIVPFileMediaAbstract::kivpSync(Environment*) {}
// A 0 here would mean that the end is reached, so unknown needs a value of its own.
int64_t KIVPFileMediaAbstract::kivpRemainingBytes(Environment*) { return -1; }

// The parent is named explicitly, because an unqualified call would come back to this method
// without end.
void KIVPFileMediaAbstract::kivpOpen(Environment* ev) { KIVPMediaInterfaceAbstract::kivpOpen(ev); }

void KIVPFileMediaAbstract::kivpClose(Environment* ev) {
  KIVPMediaInterfaceAbstract::kivpClose(ev);
}

KIV_DEFINE_CLASS(KIVPFileMediaAbstract, KIVPMediaInterfaceAbstractNewClass(2, 1), nullptr)
