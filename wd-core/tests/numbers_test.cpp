#include "wd-core/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <string>

#include "wd-core/call_args.h"
#include "wd-core/json_file.h"
#include "wd-core/testing/temp_dir.h"

namespace {

TEST(ParseDecimal, GrammarAndRange) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1.5", 1.5},      {"-2", -2.0},         {"+3", 3.0},       {".5", 0.5},       {"5.", 5.0},
      {"1e3", 1000.0},   {"2.5E-1", 0.25},     {"-0", -0.0},      {"1e-400", 0.0},   {"4.9e-324", 4.9e-324},
      {"1e400", {}},     {"1e99999999999999999999", {}},          {"0.0001e309", 1e305},
      {"", {}},          {"+", {}},            {".", {}},         {"1e", {}},        {"1e+", {}},
      {"1,5", {}},       {" 1", {}},           {"1 ", {}},        {"inf", {}},       {"nan", {}},
      {"0x10", {}},      {"+-1", {}},          {"1.2.3", {}},     {"--1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wd::parse_decimal(c.text), c.want) << c.text;
  // Digits beyond any double: the exponent of the first digit that counts decides.
  EXPECT_EQ(wd::parse_decimal("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(wd::parse_decimal("1" + std::string(400, '0')), std::nullopt);
  EXPECT_EQ(wd::parse_decimal("1" + std::string(400, '0') + "e-390"), 1e10);
}

// GTK sets the person's locale at start-up; a decimal comma locale must not change what a
// number in a channel call or in the settings reads as.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
      GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup installs locales-all)";
  }
  void TearDown() override { std::setlocale(LC_ALL, before_.c_str()); }
  std::string before_;
};

TEST_F(CommaLocale, NumbersReadTheSameUnderACommaLocale) {
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");  // the locale is really in force
  EXPECT_EQ(wd::parse_decimal("1.5"), 1.5);
  EXPECT_EQ(wd::parse_decimal("1,5"), std::nullopt);

  wd::CallArgs args(std::vector<wd::Json>{"1.5", " 2.25e1 "});
  EXPECT_EQ(args.number(0), 1.5);
  EXPECT_EQ(args.number(1), 22.5);

  wd::test::TempDir dir;
  std::ofstream(dir / "s.json") << R"({"zoom":" 1.5 ","scale":"0.75"})";
  auto file = wd::JsonFile::load(dir / "s.json", wd::Json::object(), {});
  EXPECT_EQ(file->number_at("/zoom"), 1.5);
  EXPECT_EQ(file->number_at("/scale"), 0.75);
}

}  // namespace
