// The locked list: order, snapshots, select, equality, text form and its lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/List.h"
#include "Helpers/Regex.h"

namespace qvd {
namespace {

using Texts = std::vector<std::string>;

// The text form names the element type: std::string shows as String, std::uint8_t as UInt8, and a
// shared pointer to Match as Match.
TEST(ListTest, NewListIsEmptyAndNamesItsElementType) {
  const List<std::string> texts;
  EXPECT_EQ(texts.count(), 0);
  EXPECT_TRUE(texts.toArray().empty());
  EXPECT_EQ(texts.description(), "List[String]");
  EXPECT_EQ(List<std::uint8_t>().description(), "List[UInt8]");
  EXPECT_EQ(List<std::shared_ptr<Match>>().description(), "List[Match]");
  EXPECT_EQ(List<std::string>(Texts{}).count(), 0);
  EXPECT_EQ(List<std::string>(Texts{"a", "b"}).toArray(), (Texts{"a", "b"}));
}

TEST(ListTest, InsertRemoveAndLastKeepOrder) {
  List<std::string> list;
  list.add("b");
  list.insert(list.count(), "c");  // at the count: appends
  list.insert(0, "a");             // at 0: first
  EXPECT_EQ(list.toArray(), (Texts{"a", "b", "c"}));
  EXPECT_EQ(list[1], "b");

  // An empty range changes nothing; a range may come from another List or from a vector, as the
  // next two calls show.
  list.insertRange(list.count(), List<std::string>());
  EXPECT_EQ(list.count(), 3);
  list.insertRange(list.count(), List<std::string>{"d", "e"});
  list.insertRange(1, Texts{"x", "y"});
  EXPECT_EQ(list.toArray(), (Texts{"a", "x", "y", "b", "c", "d", "e"}));

  list.removeAt(0);
  EXPECT_EQ(list[0], "x");
  EXPECT_EQ(list.last(), "e");
  EXPECT_EQ(List<std::string>{"only"}.last(), "only");
}

// Reading and removing accept 0 to count minus one, inserting also accepts count itself; any other
// position throws, and the list is left as it was.
TEST(ListTest, PositionsOutsideTheListThrowOutOfRange) {
  List<std::string> list{"a"};
  EXPECT_THROW(list[1], ArgumentOutOfRangeException);
  EXPECT_THROW(list[-1], ArgumentOutOfRangeException);
  EXPECT_THROW(list.insert(2, "x"), ArgumentOutOfRangeException);
  EXPECT_THROW(list.removeAt(1), ArgumentOutOfRangeException);
  EXPECT_THROW(List<std::string>().last(), ArgumentOutOfRangeException);
  EXPECT_EQ(list.toArray(), Texts{"a"});  // nothing changed
}

// A range-for walks a copy taken when it starts, so adding inside the loop neither blocks nor
// shows the new elements; a made iterator likewise keeps the four elements it saw, ignores the
// later removal, and then keeps returning nullopt.
TEST(ListTest, WalkSeesTheSnapshotAndAddingInsideTheLoopDoesNotBlock) {
  List<std::string> list{"a", "b"};
  Texts seen;
  for (const std::string& element : list) {
    seen.push_back(element);
    list.add(element + "!");
  }
  EXPECT_EQ(seen, (Texts{"a", "b"}));
  EXPECT_EQ(list.toArray(), (Texts{"a", "b", "a!", "b!"}));

  auto iterator = list.makeIterator();
  list.removeAt(0);
  EXPECT_EQ(iterator.next(), "a");
  for (int i = 0; i < 3; ++i) iterator.next();
  EXPECT_EQ(iterator.next(), std::nullopt);
  EXPECT_EQ(iterator.next(), std::nullopt);
}

TEST(ListTest, SelectMapsInOrderIntoANewList) {
  const List<std::string> texts{"a", "bb", "ccc"};
  const List<std::int64_t> lengths =
      texts.select([](const std::string& s) { return static_cast<std::int64_t>(s.size()); });
  EXPECT_EQ(lengths.toArray(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(List<std::string>().select([](const std::string& s) { return s; }).count(), 0);
}

TEST(ListTest, EqualityComparesElementsInOrder) {
  EXPECT_TRUE((List<std::string>{"a", "b"} == List<std::string>{"a", "b"}));
  EXPECT_FALSE((List<std::string>{"a", "b"} == List<std::string>{"b", "a"}));
  EXPECT_FALSE((List<std::string>{"a", "b"} == List<std::string>{"a", "b", "c"}));
  // Class elements compare by identity.
  const auto a = std::make_shared<MatchGroup>(0, "x");
  const auto b = std::make_shared<MatchGroup>(0, "x");
  EXPECT_TRUE((List<std::shared_ptr<MatchGroup>>{a} == List<std::shared_ptr<MatchGroup>>{a}));
  EXPECT_FALSE((List<std::shared_ptr<MatchGroup>>{a} == List<std::shared_ptr<MatchGroup>>{b}));
}

// Each thread adds 2000 times and also inserts on every even i, 1000 times, so four threads must
// leave 4 × 3000 elements if no change is lost.
TEST(ListTest, ConcurrentChangesAreNotLost) {
  List<std::int64_t> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 2000; ++i) {
        list.add(t);
        if (i % 2 == 0) list.insert(0, t);
        if (i % 10 == 0) {
          for (const std::int64_t element : list) {
            if (element < 0) return;  // walks a snapshot while others change the list
          }
        }
        if (i % 500 == 0) list.select([](std::int64_t v) { return v; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.count(), 4 * 3000);
}

TEST(List, AssigningAListToItselfKeepsItsElements) {
  List<std::int64_t> list{1, 2, 3};
  List<std::int64_t>& same = list;
  // Assigning the list to itself, by copy and then by move, must not empty it.
  list = same;
  list = std::move(same);
  EXPECT_EQ(list.toArray(), (std::vector<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qvd
