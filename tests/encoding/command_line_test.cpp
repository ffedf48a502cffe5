/*
 * Tests CommandLine switch lookup over the parameter list. A switch name is found
 * case-insensitively inside a parameter, even after a "/" or "-" prefix. Its value is the text
 * after "=", a number is read from a fixed position, and the list can be built from argc/argv or
 * from the running process.
 */
#include "encoding/command_line.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

TEST(CommandLine, SwitchesMatchInsideParametersIgnoringCase) {
    const CommandLine line({"/port=9091", "-http", "DesPassword=a=b", "Login"});
    // Indexes count from 1: "-http" is the second parameter, and 0 means no parameter holds the
    // switch.
    EXPECT_EQ(line.SwitchIndex("HTTP"), 2);
    EXPECT_EQ(line.SwitchIndex("Compression"), 0);
    EXPECT_TRUE(line.HasSwitch("login"));
    EXPECT_EQ(line.SwitchValue("Port"), "9091");
    // Only the first "=" splits, so "a=b" stays whole. A parameter without "=" returns as a whole
    // ("-http"), and a missing switch gives an empty string.
    EXPECT_EQ(line.SwitchValue("DesPassword"), "a=b");
    EXPECT_EQ(line.SwitchValue("http"), "-http");
    EXPECT_EQ(line.SwitchValue("Missing"), "");
}

TEST(CommandLine, SwitchNumberCountsFromTheParameterStart) {
    EXPECT_EQ(CommandLine({"Port=9091"}).SwitchNumber("Port"), 9091);
    // At most five digits are read, so 123456 gives 12345.
    EXPECT_EQ(CommandLine({"Port=123456"}).SwitchNumber("Port"), 12345);
    // The five characters are taken from position length("Port") + 2, so a leading "/"
    // shifts the "=" into them.
    EXPECT_EQ(CommandLine({"/port=9091"}).SwitchNumber("Port"), 0);
    // A switch with no value gives 0.
    EXPECT_EQ(CommandLine({"Port"}).SwitchNumber("Port"), 0);
}

TEST(CommandLine, FromArgumentsSkipsTheProgramPath) {
    const char* argv[] = {"/usr/bin/zephnet", "HTTP", "Port=1"};
    // The first argv entry, the program path, is dropped.
    EXPECT_EQ(CommandLine::FromArguments(3, argv).Parameters(),
              (std::vector<std::string>{"HTTP", "Port=1"}));
}

TEST(CommandLine, FromProcessReadsTheRunningProgramsParameters) {
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    // gtest's stored argv, minus its first entry, is what the process passed.
    EXPECT_EQ(CommandLine::FromProcess().Parameters(),
              std::vector<std::string>(argv.begin() + 1, argv.end()));
}

} // namespace
} // namespace oxel
