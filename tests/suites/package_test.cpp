// The dedive of each release package, unpacked as a user would, against the sample target
// of the matching build.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builds.h"
#include "support/process.h"

namespace {

using test_support::Build;
using test_support::Child;
using test_support::Outcome;

// One row of the parameterized suite; a new package needs only a row here, provided its build is
// among the builds under test.
struct Package {
  std::string name;
  std::string dedive;  // the installed command
  std::string build;   // the build whose sample target it is tried against
};

std::vector<Package> packages() {
  // The path is joined by literal concatenation, so the root macro must expand to a string
  // literal.
  std::vector<Package> list{{"Deb", DEDIVE_DEB_ROOT "/usr/bin/dedive", "Native"}};
#ifdef DEDIVE_ZIP_ROOT
  list.push_back({"Zip", DEDIVE_ZIP_ROOT "/bin/dedive.exe", "Windows"});
#endif
  return list;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Package.
void PrintTo(const Package& package, std::ostream* os) { *os << package.name; }

class InstalledPackage : public testing::TestWithParam<Package> {
 protected:
  // A package whose build is not found throws, which fails the test.
  const Build& build() const {
    for (const Build& each : test_support::builds()) {
      if (each.name == GetParam().build) {
        return each;
      }
    }
    throw std::logic_error("no build " + GetParam().build);
  }

  // The launcher's words come first, then the installed command, then its arguments; with an empty
  // launcher the command runs directly.
  Outcome dedive(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = build().launcher;
    command.push_back(GetParam().dedive);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test_support::run(command);
  }
};

TEST_P(InstalledPackage, SetsTheSampleTargetsEvents) {
  const std::string instance_text = test_support::unique_text("package");
  Child target(build().command("dedive-target", {instance_text}));
  // Waits for the target's first line before sending, since a request needs the events to exist.
  ASSERT_TRUE(target.read_line().has_value());

  // One request is sent with the dash and the other without, so both spellings are covered.
  const Outcome interrupt = dedive({"-8", instance_text});
  EXPECT_EQ(interrupt.status, 0);
  EXPECT_EQ(interrupt.out + interrupt.err, "");
  EXPECT_EQ(target.read_line(), "interrupt event set");

  const Outcome kill = dedive({"9", instance_text});
  EXPECT_EQ(kill.status, 0);
  EXPECT_EQ(kill.out + kill.err, "");
  // The kill has to come last: the rest of the output is read to its end, and the target is then
  // expected to exit with 0.
  EXPECT_EQ(target.read_rest(), "kill event set\n");
  EXPECT_EQ(target.wait(), 0);

  const Outcome usage = dedive({});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, build().text("Usage: dedive [-]8|[-]9 [pid]\n"));
}

INSTANTIATE_TEST_SUITE_P(Packages, InstalledPackage, testing::ValuesIn(packages()),
                         test_support::BuildName());

}  // namespace
