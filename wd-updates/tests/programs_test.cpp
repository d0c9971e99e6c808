// The program runner against small /bin/sh programs, and filling script slots.
#include <gtest/gtest.h>

#include "wd-core/async/task.h"
#include "wd-core/log.h"
#include "wd-updates/programs.h"

namespace wd {
namespace {

bool logged(const std::string& line) {
  for (const auto& l : log_snapshot())
    if (l == line) return true;
  return false;
}

class RunnerTest : public ::testing::Test {
 protected:
  std::optional<Json> run_sh(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return block_on(runner.run(ProgramCommand{"/bin/sh", {"-c", script}}, limit));
  }
  std::shared_ptr<Runtime> rt = Runtime::create({2, 2});
  PosixProgramRunner runner{rt};
};

TEST_F(RunnerTest, FirstLineWithOkTrueIsTheAnswer) {
  auto got = run_sh(R"(printf '\357\273\277  {"ok":true,"product":"Ostra Fenn"}  \n{"ok":false}\nmore\n')");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"ok":true,"product":"Ostra Fenn"})");
  // The arguments arrive as they are, one each, with no shell in between.
  auto args = block_on(runner.run(ProgramCommand{"/bin/sh", {"-c", R"(printf '{"ok":true,"a":"%s"}\n' "$1")", "sh", "a b;$HOME"}},
                                  std::chrono::seconds(20)));
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)["a"], "a b;$HOME");
}

TEST_F(RunnerTest, AnythingElseIsNothingAndTheErrorTextIsLogged) {
  for (const char* script : {R"(printf '{"ok":false}\n')", R"(printf '{"ok":"true"}\n')", R"(printf '[1]\n')",
                             R"(printf 'not json\n')", R"(printf '{"ok":tr\377ue}\n')"})
    EXPECT_FALSE(run_sh(script)) << script;
  EXPECT_FALSE(run_sh("echo '  it broke: no resource  ' >&2; exit 3"));
  EXPECT_TRUE(logged("[updates] it broke: no resource"));
}

// A program that says much on its standard error before it answers (past what a pipe holds)
// is still heard; with no answer its first words are logged.
TEST_F(RunnerTest, MuchOnTheStandardErrorDoesNotStopTheAnswer) {
  auto got = run_sh(R"(head -c 200000 /dev/zero | tr '\0' e >&2; printf '{"ok":true}\n')");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"ok":true})");
  EXPECT_FALSE(logged("[updates] /bin/sh took too long"));
  EXPECT_FALSE(run_sh(R"(printf 'said first ' >&2; head -c 200000 /dev/zero | tr '\0' e >&2; exit 1)"));
  EXPECT_TRUE(logged("[updates] said first " + std::string(589, 'e')));
}

TEST_F(RunnerTest, AProgramThatNeverAnswersTakesTooLong) {
  EXPECT_FALSE(run_sh("exec sleep 30", std::chrono::seconds(1)));
  EXPECT_TRUE(logged("[updates] /bin/sh took too long"));
}

TEST_F(RunnerTest, AMissingProgramIsLoggedWithTheSystemsWords) {
  const ProgramCommand missing{"no-such-program-here", {"x"}};
  EXPECT_FALSE(block_on(runner.run(missing, std::chrono::seconds(5))));
  EXPECT_TRUE(logged("[updates] no-such-program-here: No such file or directory"));
  EXPECT_FALSE(runner.spawn_detached(missing));
  EXPECT_TRUE(runner.spawn_detached(ProgramCommand{"/bin/true", {}}));
}

TEST(FillTemplate, Slots) {
  const TemplateValues ab{{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(fill_template("{{A}}{{B}}{{A}}", ab), "121");
  EXPECT_EQ(fill_template("x {{C}} y", ab), "x {{C}} y");
  EXPECT_EQ(fill_template("{{A} {{A", ab), "{{A} {{A");
  EXPECT_EQ(fill_template("{{A}}", {{"A", "{{A}}"}}), "{{A}}");
  EXPECT_EQ(fill_template("{{{A}}}", ab), "{{{A}}}");  // "{{" then "{A}}}": no name follows
}

}  // namespace
}  // namespace wd
