// The tag that begins an object reference in a record: what the media write and read, and
// what the kivp tool's scanner checks a record against. Constants only, so that the scanner
// uses them without linking the library.
#ifndef KIVP_MEDIA_REFERENCE_TAGS_H
#define KIVP_MEDIA_REFERENCE_TAGS_H

namespace kivp_reference_tags {

inline constexpr char kNullTag = '0';         // a null reference, nothing follows
inline constexpr char kPersistentTag = 'P';   // the persistent object's id string follows
inline constexpr char kNewInstanceTag = 'N';  // a class name follows: an object made anew

}  // namespace kivp_reference_tags

#endif
