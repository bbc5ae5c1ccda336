/*
 * Checks printed text by installing a sink that appends to a string in the fixture. Parameterised
 * cases compare formatting and indentation with exact expected text, one test removes the sink to
 * reach standard output, and one prints from several threads at once. The sink is global to the
 * process, so the fixture installs it before each test and removes it afterwards.
 */
#include "kiv/print.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void appendTo(void* context, const char* text, size_t length) {
  // Appending needs no lock of its own, because the printing code holds its lock while it calls
  // the sink.
  static_cast<std::string*>(context)->append(text, length);
}

// Installs a sink that collects everything printed and restores standard output after.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override { kivSetPrintSink(appendTo, &captured_); }
  // The sink must go before captured_ is destroyed, or a later print would write to a dead string.
  void TearDown() override { kivSetPrintSink(nullptr, nullptr); }
  std::string captured_;
};

struct PrintCase {
  const char* description;
  std::function<void()> print;
  std::string expected;
};

// Lets the test framework show a case by its description in test output.
std::ostream& operator<<(std::ostream& out, const PrintCase& c) { return out << c.description; }

class PrintOutputTest : public PrintTest, public ::testing::WithParamInterface<PrintCase> {};

// With the two angle brackets the text is 2002 characters, well past the 512-byte stack buffer, so
// it takes the heap path.
const std::string kLong(2000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Outputs, PrintOutputTest,
    ::testing::Values(
        PrintCase{"plain text", [] { kivPrint("Group: %s\n", "p0000001"); }, "Group: p0000001\n"},
        PrintCase{"numbers", [] { kivPrint("%ld:%d:%04x", -7L, 42, 0xbeef); }, "-7:42:beef"},
        PrintCase{"percent sign", [] { kivPrint("100%%"); }, "100%"},
        PrintCase{"empty", [] { kivPrint("%s", ""); }, ""},
        PrintCase{"longer than any small buffer", [] { kivPrint("<%s>", kLong.c_str()); },
                  "<" + kLong + ">"},
        PrintCase{"indent level 0", [] { kivPrintIndent(0); }, ""},
        PrintCase{"indent level 1", [] { kivPrintIndent(1); }, "  "},
        PrintCase{"indent level 4", [] { kivPrintIndent(4); }, "        "},
        PrintCase{"indent below 0", [] { kivPrintIndent(-3); }, ""},
        PrintCase{"indent then text",
                  [] {
                    kivPrintIndent(2);
                    kivPrint("Offset: %d\n", 3);
                    kivPrintIndent(1);
                    kivPrint("end\n");
                  },
                  "    Offset: 3\n  end\n"}));

TEST_P(PrintOutputTest, SinkReceivesExactlyWhatWasPrinted) {
  GetParam().print();
  EXPECT_EQ(captured_, GetParam().expected) << GetParam().description;
}

TEST_F(PrintTest, RemovingTheSinkPrintsOnStandardOutputAgain) {
  kivSetPrintSink(nullptr, nullptr);
  ::testing::internal::CaptureStdout();
  kivPrint("to stdout %d", 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "to stdout 1");
  EXPECT_EQ(captured_, "");
}

TEST_F(PrintTest, ConcurrentPrintsEachArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) kivPrint("thread %d line %03d\n", t, n);
    });
  }
  for (auto& thread : threads) thread.join();

  // Threads may interleave, but the lines of one thread must keep their order, so each thread has
  // its own expected next number.
  std::vector<int> nextLine(kThreads, 0);
  std::istringstream lines(captured_);
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    int t = -1;
    int n = -1;
    // A line torn by another thread would fail to parse or give a wrong number here.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(n, nextLine[t]++) << line;
    ++total;
  }
  // Four threads with 200 lines each must give 800 lines, so a lost line shows up too.
  EXPECT_EQ(total, kThreads * kLines);
}

}  // namespace
