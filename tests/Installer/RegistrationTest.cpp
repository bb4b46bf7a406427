// Registration of the add-ins in Office's registry database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ScopedEnvironment.h"
#include "Doubles/SqliteConnection.h"
#include "Exceptions/Exception.h"
#include "InstallerSteps/Registration.h"
#include "InstallerTestSupport.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/Override.h"

namespace qvd {
namespace {

using namespace testing_support;

// The " registered" entries of the log, in order.
std::vector<std::string> registeredLines(const sandbox::Sandbox& sandbox) {
  std::vector<std::string> lines;
  for (const auto& entry : logEntries(sandbox)) {
    if (entry.ends_with(" registered")) lines.push_back(entry);
  }
  return lines;
}

// The .ppam names of the Program folder in the order the platform lists them.
std::vector<std::string> listedAddIns() {
  std::vector<std::string> names;
  for (const auto& name : platform::FileManager::shared().contentsOfDirectory(kProgram)) {
    if (name.ends_with(".ppam") || name.ends_with(".PPAM")) names.push_back(name);
  }
  return names;
}

std::string addInKey(const std::string& name) {
  return kAddInsKey + "\\" + name;
}

// Everything that registering one add-in writes into Office's database, worked out by
// hand: the keys from Software down to the add-in's, each made with the clock's time as
// its write time (1970-01-01 00:00:00 UTC is 116444736000000000 intervals of 100 ns
// after 1601, 0x019DB1DED53E8000, least significant byte first), and under the
// add-in's key AutoLoad as the integer 1 (type 4) and Path as the text of the file's
// path (type 1).
TEST(Registration, WritesTheKeysDownToTheAddInAndItsTwoValues) {
  sandbox::Sandbox sandbox;  // Program holds qvdMacOS.ppam
  doubles::ManualClock clock(0.0);
  platform::ScopedOverride<platform::Clock> clockInPlace(clock);

  Registration::registerAddIns(platform::FileManager::shared());

  doubles::RawConnection database(sandbox.databaseHostPath());
  std::string keys = "1|-1|Software|NULL\n";
  for (const char* key : {"2|1|Microsoft", "3|2|Office", "4|3|16.0", "5|4|PowerPoint", "6|5|AddIns",
                          "7|6|qvdMacOS"}) {
    keys += std::string(key) + "|x'00803ed5deb19d01'\n";
  }
  EXPECT_EQ(database.query("SELECT node_id, parent_id, name, write_time FROM HKEY_CURRENT_USER "
                           "ORDER BY node_id"),
            keys);
  EXPECT_EQ(database.query("SELECT node_id, name, type, typeof(value), value FROM "
                           "HKEY_CURRENT_USER_values ORDER BY node_id, name"),
            "7|AutoLoad|4|integer|1\n"
            "7|Path|1|text|/Library/Application Support/Microsoft/Office365/"
            "User Content.localized/Add-Ins.localized/Quorvale/Quorvale for presentations/"
            "Program/qvdMacOS.ppam\n");
}

TEST(Registration, RegistersEveryPpamEntryUnderItsNameInListingOrder) {
  sandbox::Sandbox sandbox(
      {.addIns = {"qvdMacOS.ppam", "Extra.PPAM", "a.b.ppam", ".ppam", "qvdMacOS2.ppam",
                  "say \"hi\".ppam", "notes.txt", "x.ppam.bak", "ppam"}});
  std::filesystem::create_directories(sandbox.host(kProgram + "/Folder.ppam"));
  sandbox.writeFile(kProgram + "/.hidden.ppam", "");

  Registration::registerAddIns(platform::FileManager::shared());

  // Name without the last extension (a name that is only ".ppam" keeps it), case kept.
  const std::map<std::string, std::string> nameOf = {{"qvdMacOS.ppam", "qvdMacOS"},
                                                     {"Extra.PPAM", "Extra"},
                                                     {"a.b.ppam", "a.b"},
                                                     {".ppam", ".ppam"},
                                                     {"qvdMacOS2.ppam", "qvdMacOS2"},
                                                     {"say \"hi\".ppam", "say \"hi\""},
                                                     {"Folder.ppam", "Folder"},
                                                     {".hidden.ppam", ".hidden"}};
  std::vector<std::string> expectedLines;
  for (const auto& file : listedAddIns()) expectedLines.push_back(nameOf.at(file) + " registered");
  EXPECT_EQ(registeredLines(sandbox), expectedLines);
  ASSERT_EQ(expectedLines.size(), nameOf.size());

  RegistryView registry(sandbox);
  for (const auto& [file, name] : nameOf) {
    SCOPED_TRACE(file);
    const auto values = registry.values(addInKey(name));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("AutoLoad"), (std::pair<std::int64_t, std::string>{4, "1"}));
    // The Path always ends in ".ppam" in lower case.
    EXPECT_EQ(values.at("Path"),
              (std::pair<std::int64_t, std::string>{1, kProgram + "/" + name + ".ppam"}));
  }
  EXPECT_EQ(registry.subkeys(kAddInsKey).size(), nameOf.size());
}

TEST(Registration, NoAddInFileRegistersAndLogsNothing) {
  sandbox::Sandbox sandbox({.addIns = {"readme.txt"}});
  EXPECT_NO_THROW(Registration::registerAddIns(platform::FileManager::shared()));
  EXPECT_TRUE((logEntries(sandbox)).empty());
  EXPECT_FALSE(RegistryView(sandbox).node(kAddInsKey));
}

TEST(Registration, AgainReplacesTheWholeKey) {
  sandbox::Sandbox sandbox;
  Registration::registerAddIns(platform::FileManager::shared());
  {
    RegistryView registry(sandbox);
    const auto key = registry.node(addInKey("qvdMacOS"));
    ASSERT_TRUE(key);
    registry.execute("INSERT INTO HKEY_CURRENT_USER_values VALUES (" + std::to_string(*key) +
                     ", 'Stale', 1, 'left by another program');"
                     "INSERT INTO HKEY_CURRENT_USER (parent_id, name) VALUES (" +
                     std::to_string(*key) + ", 'Child');");
  }
  Registration::registerAddIns(platform::FileManager::shared());

  RegistryView registry(sandbox);
  const auto values = registry.values(addInKey("qvdMacOS"));
  EXPECT_EQ(values.size(), 2u);
  EXPECT_TRUE(values.contains("AutoLoad") && values.contains("Path"));
  EXPECT_TRUE((registry.subkeys(addInKey("qvdMacOS"))).empty());
  EXPECT_EQ(registeredLines(sandbox), (Lines{"qvdMacOS registered", "qvdMacOS registered"}));
}

TEST(Registration, FailureOfTheSecondAddInKeepsTheFirstRegistered) {
  sandbox::Sandbox sandbox({.addIns = {"first.ppam", "second.ppam"}});
  const auto listed = listedAddIns();
  ASSERT_EQ(listed.size(), 2u);
  const std::string firstName = listed[0].substr(0, listed[0].size() - 5);
  const std::string secondName = listed[1].substr(0, listed[1].size() - 5);
  RegistryView(sandbox).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER WHEN NEW.name = '" + secondName +
      "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");

  try {
    Registration::registerAddIns(platform::FileManager::shared());
    ADD_FAILURE() << "the registration went through";
  } catch (const platform::Error& error) {
    EXPECT_TRUE(contains(error.description(), "injected failure")) << error.description();
  }

  RegistryView registry(sandbox);
  EXPECT_EQ(registry.values(addInKey(firstName)).size(), 2u);
  EXPECT_FALSE(registry.node(addInKey(secondName)));  // rolled back, nothing left behind
  EXPECT_EQ(registeredLines(sandbox), (Lines{firstName + " registered"}));
}

TEST(Registration, DatabaseWithoutTablesFailsWithTheEnginesError) {
  sandbox::Sandbox sandbox({.registryDatabase = false});
  try {
    Registration::registerAddIns(platform::FileManager::shared());
    ADD_FAILURE() << "the registration went through";
  } catch (const platform::Error& error) {
    EXPECT_TRUE(contains(error.description(), "no such table")) << error.description();
  }
  EXPECT_TRUE((registeredLines(sandbox)).empty());
}

TEST(Registration, ProgramFolderThatCannotBeListedThrowsThePlatformError) {
  struct Case {
    const char* name;
    int err;  // the POSIX error beneath the file error
  };
  for (const Case& c :
       {Case{"missing", ENOENT}, Case{"a file", ENOTDIR}, Case{"no right to read", EACCES}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox({.addInFolder = std::string(c.name) != "missing"});
    doubles::FaultyFileManager fileManager;
    if (c.err == ENOTDIR) {
      std::filesystem::remove_all(sandbox.host(kProgram));
      sandbox.writeFile(kProgram, "");
    }
    if (c.err == EACCES) {
      fileManager.fail(doubles::FileOperation::contentsOfDirectory, EACCES, kProgram);
    }
    try {
      Registration::registerAddIns(fileManager);
      ADD_FAILURE() << "the registration went through";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.domain(), platform::NSCocoaErrorDomain);
      ASSERT_TRUE(error.underlyingError());
      EXPECT_EQ(error.underlyingError()->code(), c.err);
    }
    EXPECT_TRUE((registeredLines(sandbox)).empty());
  }
}

// A file name must not change the structure of the script it is put into. Each name
// below, put into the template unchecked, would make the script do something else:
// the line breaks add a key line that deletes all of Office's keys.
TEST(Registration, NameThatWouldChangeTheScriptIsRefusedBeforeAnythingIsApplied) {
  struct Case {
    std::string name;       // without ".ppam"
    std::string shownName;  // as the error shows it
  };
  std::vector<Case> cases;
  for (const auto& [lineBreak, code] :
       std::vector<std::pair<std::string, std::string>>{{"\n", "U+000A"},
                                                        {"\v", "U+000B"},
                                                        {"\f", "U+000C"},
                                                        {"\r", "U+000D"},
                                                        {"\xC2\x85", "U+0085"},
                                                        {"\xE2\x80\xA8", "U+2028"},
                                                        {"\xE2\x80\xA9", "U+2029"}}) {
    const std::string injected = "[-HKEY_CURRENT_USER\\Software\\Microsoft]";
    cases.push_back({"evil]" + lineBreak + injected + lineBreak + ";",
                     "evil]<" + code + ">" + injected + "<" + code + ">;"});
  }
  // A backslash adds key levels; "=-" after "@" or a double quote rewrites the Path line.
  cases.push_back({"nested\\key", "nested\\key"});
  cases.push_back({"say \"hi\"=-there", "say \"hi\"=-there"});
  cases.push_back({"x@=-y", "x@=-y"});
  // Bytes that are no UTF-8 would reach the key's name and its Path as they are; the
  // error shows them by value. Well-formed characters around them stay as they are.
  cases.push_back({"caf\xE9", "caf<0xE9>"});
  cases.push_back({"\xC3\xA9t\xC3\xA9 \xED\xA0\x80", "\xC3\xA9t\xC3\xA9 <0xED><0xA0><0x80>"});
  cases.push_back({"over\xC0\xAFlong", "over<0xC0><0xAF>long"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.shownName);
    sandbox::Sandbox sandbox;
    Registration::registerAddIns(platform::FileManager::shared());  // qvdMacOS, registered before
    std::filesystem::remove(sandbox.host(kProgram + "/qvdMacOS.ppam"));
    sandbox.writeFile(kProgram + "/" + c.name + ".ppam", "");

    try {
      Registration::registerAddIns(platform::FileManager::shared());
      ADD_FAILURE() << "the name was accepted";
    } catch (const Exception& error) {
      EXPECT_EQ(typeid(error), typeid(Exception));
      EXPECT_TRUE(contains(error.description(),
                           "add-in file \"" + kProgram + "/" + c.shownName + ".ppam\" refused"))
          << error.description();
      EXPECT_EQ(error.description().find('\n'), std::string::npos);
    }

    RegistryView registry(sandbox);
    EXPECT_EQ(registry.values(addInKey("qvdMacOS")).size(), 2u);
    EXPECT_EQ(registry.subkeys(kAddInsKey), (Lines{"qvdMacOS"}));
    EXPECT_EQ(registeredLines(sandbox), (Lines{"qvdMacOS registered"}));
  }
}

// The Path that the script stores must be the file's own path: the store expands
// "%NAME%" in string values and reads U+001F as a double quote, so a name that holds
// either would point PowerPoint at a file that does not exist. Such a file is refused
// before anything of it is applied; names the store leaves alone are registered.
TEST(Registration, NameWhosePathTheStoreWouldChangeIsRefusedBeforeAnythingIsApplied) {
  struct Case {
    std::string name;       // without ".ppam"
    std::string shownName;  // as the error shows it
    std::string stored;     // the Path the script would store ("" when accepted)
  };
  const std::vector<Case> cases = {
      {"%USERNAME%", "%USERNAME%", kProgram + "/tester.ppam"},
      {"%USERPROFILE%", "%USERPROFILE%", kProgram + "//Users/tester.ppam"},
      {"report %TEMP% copy", "report %TEMP% copy", kProgram + "/report /tmp copy.ppam"},
      {"%TMP%%TMP%", "%TMP%%TMP%", kProgram + "//tmp%TMP%.ppam"},
      {"%~%", "%~%", kProgram + "/%/Users/tester%.ppam"},
      {"say\x1Fhi", "say<U+001F>hi", kProgram + "/say\"hi.ppam"},
      {"100% %NOPE% %USERNAME", "", ""},
      {"~tester", "", ""},
  };
  test::ScopedEnvironment environment;
  environment.set("TMPDIR", "/tmp/");  // a trailing "/" is dropped by the expansion

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    Registration::registerAddIns(platform::FileManager::shared());  // qvdMacOS, registered before
    std::filesystem::remove(sandbox.host(kProgram + "/qvdMacOS.ppam"));
    sandbox.writeFile(kProgram + "/" + c.name + ".ppam", "");

    RegistryView registry(sandbox);
    if (c.stored.empty()) {
      Registration::registerAddIns(platform::FileManager::shared());
      const auto values = registry.values(addInKey(c.name));
      ASSERT_EQ(values.size(), 2u);
      EXPECT_EQ(values.at("Path").second, kProgram + "/" + c.name + ".ppam");
      continue;
    }
    try {
      Registration::registerAddIns(platform::FileManager::shared());
      ADD_FAILURE() << "the name was accepted";
    } catch (const Exception& error) {
      EXPECT_EQ(typeid(error), typeid(Exception));
      EXPECT_EQ(error.description(),
                "Registration.registerAddIns() failed: add-in file \"" + kProgram + "/" +
                    c.shownName + ".ppam\" refused: its registry script would store the Path \"" +
                    c.stored + "\" in place of \"" + kProgram + "/" + c.shownName + ".ppam\"");
    }
    EXPECT_EQ(registry.subkeys(kAddInsKey), (Lines{"qvdMacOS"}));
    EXPECT_EQ(registeredLines(sandbox), (Lines{"qvdMacOS registered"}));
  }
}

}  // namespace
}  // namespace qvd
