// The dictionary: one entry per key, a live walk, and its text form.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace qvd
