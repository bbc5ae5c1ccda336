/*
 * Gives tests a scoped text medium, whole-file access that goes around it, and a check of the
 * pending exception that explains itself. A test usually fills the file with OpenOn, works on the
 * medium, then compares what Flushed returns. Raised and NothingRaised share Describe, so a failed
 * check says what was pending instead.
 */
#include "text_medium.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "kiv/class_records.h"
#include "kivp/errors.h"

TextMedium::TextMedium()
    : medium_(kivCreateInstanceOf<KIVPAsciiMediaInterface>(KIVPAsciiMediaInterfaceNewClass(2, 1))) {
}

TextMedium::~TextMedium() { kivDestroyObject(medium_); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace {

std::string Describe(Environment* ev) {
  if (!kivEnvHasException(ev)) return "nothing pending";
  // Null here means the pending exception carries no category and code of the library, so only its
  // name can be shown.
  const kivpException* value = kivpPendingException(ev);
  if (value == nullptr)
    return std::string("another exception pending: ") +
           (kivEnvExceptionName(ev) ? kivEnvExceptionName(ev) : "?");
  std::ostringstream text;
  text << "(" << value->category << ", " << value->code << ") pending";
  return text.str();
}

}  // namespace

testing::AssertionResult Raised(Environment* ev, int32_t category, int32_t code) {
  if (kivpExceptionPending(ev, category, code)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected (" << category << ", " << code << "), " << Describe(ev);
}

testing::AssertionResult NothingRaised(Environment* ev) {
  if (!kivEnvHasException(ev)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << Describe(ev);
}

void TextMediumTest::Open() {
  medium_->kivpInitReadWrite(ev_, path_.c_str());
  medium_->kivpOpen(ev_);
  // A failed ASSERT leaves only this function, not the test that called it.
  ASSERT_TRUE(NothingRaised(ev_));
}

void TextMediumTest::OpenOn(const std::string& contents) {
  ASSERT_TRUE(WriteFileBytes(path_, contents));
  Open();
}

std::string TextMediumTest::Flushed() {
  // Without the sync, bytes the medium still holds would be missing from the file read below.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  medium_->kivpSync(ev_);
  EXPECT_TRUE(NothingRaised(ev_));
  return ReadFileBytes(path_);
}
