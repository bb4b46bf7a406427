// The dictionary: one entry per key, a live walk, and its text form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Helpers/Dictionary.h"

namespace qvd {
namespace {

std::map<std::string, std::string> walk(const Dictionary<std::string, std::string>& dictionary) {
  std::map<std::string, std::string> pairs;
  auto iterator = dictionary.makeIterator();
  while (auto pair = iterator.next()) {
    EXPECT_TRUE(pairs.emplace(pair->first, pair->second).second)
        << "yielded twice: " << pair->first;
  }
  return pairs;
}

TEST(DictionaryTest, NewDictionaryIsEmptyAndNamesItsTypes) {
  const Dictionary<std::string, std::string> dictionary;
  EXPECT_TRUE(walk(dictionary).empty());
  EXPECT_EQ(dictionary.description(), "Dictionary[String,String]");
}

TEST(DictionaryTest, OneEntryPerKeyEachWithItsOwnValue) {
  Dictionary<std::string, std::string> dictionary;
  dictionary.add("%TEMP%", "/tmp");
  dictionary.add("%TEMP%", "/var/tmp");
  EXPECT_EQ(walk(dictionary), (std::map<std::string, std::string>{{"%TEMP%", "/var/tmp"}}));

  dictionary.add("%temp%", "lower");  // keys differing in case are two keys
  dictionary.add("%USERNAME%", "john");
  EXPECT_EQ(walk(dictionary),
            (std::map<std::string, std::string>{
                {"%TEMP%", "/var/tmp"}, {"%temp%", "lower"}, {"%USERNAME%", "john"}}));
}

TEST(DictionaryTest, WalkReadsTheLiveStorage) {
  Dictionary<std::string, std::string> dictionary;
  auto iterator = dictionary.makeIterator();
  dictionary.add("k", "v");
  const auto pair = iterator.next();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first, "k");
  EXPECT_EQ(pair->second, "v");
  EXPECT_FALSE(iterator.next().has_value());
}

// Each step takes the entry at its position in the storage as it is then: an entry added
// before the position moves the rest on by one, one added after it is met in its turn,
// and a value replaced is read as it is now.
TEST(DictionaryTest, AWalkTakesEachStepsPositionInTheStorageAsItIsThen) {
  struct Change {
    int afterSteps;
    std::string key, value;
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::vector<std::string> walked;
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, {"b=1", "d=2", "f=3"}},
      {"added before the position", {{1, "a", "0"}}, {"b=1", "b=1", "d=2", "f=3"}},
      {"added after the position", {{1, "c", "9"}}, {"b=1", "c=9", "d=2", "f=3"}},
      {"added before, then unchanged",
       {{2, "a", "0"}, {3, "z", "9"}},
       {"b=1", "d=2", "d=2", "f=3", "z=9"}},
      {"values replaced", {{1, "d", "new"}, {1, "b", "old"}}, {"b=1", "d=new", "f=3"}},
      {"added once the walk has ended", {{3, "g", "4"}}, {"b=1", "d=2", "f=3", "g=4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dictionary<std::string, std::string> dictionary;
    dictionary.add("d", "2");
    dictionary.add("b", "1");
    dictionary.add("f", "3");
    auto iterator = dictionary.makeIterator();
    std::vector<std::string> walked;
    for (int steps = 0;; ++steps) {
      for (const auto& change : c.changes) {
        if (change.afterSteps == steps) dictionary.add(change.key, change.value);
      }
      const auto pair = iterator.next();
      if (!pair) break;
      walked.push_back(pair->first + "=" + pair->second);
    }
    EXPECT_EQ(walked, c.walked);
  }
}

}  // namespace
}  // namespace qvd
