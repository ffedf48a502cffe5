/*
 * Tests dataset indexes: the order they give for each option, how the cursor follows index
 * switches and edits, unique-key refusal, key searches and the self-sorting natural index. A
 * fixture opens a dataset of people with ID, Name, City and a nullable Score. `Add` appends and
 * posts one record, `AddIndex` registers an index, which stays inactive until `SetActive(true)` or
 * until it is selected, and `Walk` reads one field across the current order. After changes, the
 * tests call `Verify` on each index, where an empty string means the order matches a rebuild. Two
 * randomized tests use fixed seeds and print the seed and step on failure, so a failing run can be
 * repeated.
 */
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/record_store.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>
#include <random>

namespace oxel {
namespace {

using test::ErrorText;

/// People with an id, a name, a city and a nullable score.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One line per field; Score is the field that `Add` leaves null when it is given no score.
        people.FastFields().SetText("ID,3,0\nName,1,10\nCity,1,10\nScore,6,0\n");
        people.Open();
    }

    void Add(std::int32_t id, const std::string& name, const std::string& city = "",
             std::optional<double> score = std::nullopt) {
        people.Append();
        people.FieldByName("ID").SetAsInteger(id);
        people.FieldByName("Name").SetAsString(name);
        people.FieldByName("City").SetAsString(city);
        // With no score, Score is never assigned and stays null. The null-ordering cases below
        // rely on this.
        if (score) {
            people.FieldByName("Score").SetAsFloat(*score);
        }
        people.Post();
    }

    /// The field's text of every record, in the current order.
    std::string Walk(const char* field = "Name") {
        std::string walked;
        for (people.First(); !people.Eof(); people.Next()) {
            // Puts a space before every value after the first, so four records give "a b c d".
            walked += (walked.empty() ? "" : " ") + people.FieldByName(field).AsString();
        }
        return walked;
    }

    TOxelIndex& AddIndex(const std::string& name, const std::string& fields,
                         TOxelIndexOptions options = {}) {
        // The options replace whatever `Add()` gave the new index, including its default
        // `ioNonMaintained`.
        TOxelIndex& index = people.Indexes().Add();
        index.SetName(name);
        index.SetFields(fields);
        index.SetOptions(options);
        return index;
    }

    // Checks every index, not just the selected one, because edits must keep all of them in order.
    void ExpectVerified() {
        for (int i = 0; i < people.Indexes().Count(); ++i) {
            EXPECT_EQ(people.Indexes()[i].Verify(), "") << i;
        }
    }

    TOxelDataSet people;
};

TEST_F(IndexTest, OrdersByTheirOptions) {
    Add(1, "carl", "York", 3.5);
    Add(2, "Anna", "Bath");
    Add(3, "bob", "York", -1);
    Add(4, "anna", "Leeds", 2);
    struct Case {
        const char* fields;
        TOxelIndexOptions options;
        const char* walkField;
        const char* order;
    };
    // Worked orders: case-sensitive puts "Anna" before "anna". Case-insensitive ties them, and
    // equal keys fall back to id order, giving 2 4. For City;Name, Bath (2) and Leeds (4) come
    // first, then within York "bob" (3) before "carl" (1).
    const Case cases[] = {
        {"Name", {}, "Name", "Anna anna bob carl"},
        {"Name", {ioCaseInsensitive}, "ID", "2 4 3 1"},
        {"Name", {ioDescending}, "Name", "carl bob anna Anna"},
        // Nulls first ascending, last descending.
        {"Score", {}, "ID", "2 3 4 1"},
        {"Score", {ioDescending}, "ID", "1 4 3 2"},
        {"City;Name", {}, "ID", "2 4 3 1"},
        // No key fields: record ids.
        {"", {ioDescending}, "ID", "4 3 2 1"},
    };
    for (const Case& c : cases) {
        // The selection is cleared before `Clear()` so that no removed index stays selected, and
        // each case starts from a single index "I".
        people.SetIndexFieldNames("");
        people.Indexes().Clear();
        AddIndex("I", c.fields, c.options).SetActive(true);
        people.SetIndexName("I");
        EXPECT_EQ(Walk(c.walkField), c.order) << c.fields;
        ExpectVerified();
    }
}

TEST_F(IndexTest, EqualKeysRebuildInIdOrderAndDescendingReversesThem) {
    for (std::int32_t id = 1; id <= 3; ++id) {
        Add(id, "same");
    }
    AddIndex("D", "Name", {ioDescending}).SetActive(true);
    people.SetIndexName("D");
    // Equal keys sort by record id, and descending flips that tie-break too, giving 3 2 1 instead
    // of 1 2 3.
    EXPECT_EQ(Walk("ID"), "3 2 1");
}

TEST_F(IndexTest, SelectionKeepsTheCursorsRecord) {
    Add(1, "c");
    Add(2, "a");
    Add(3, "b");
    AddIndex("ByName", "Name").SetActive(true);
    people.First();
    people.Next(); // "a" in natural order
    // "a" is second in natural order but first by name, so `RecNo` becomes 1. After `Next` reaches
    // "b", going back to natural order puts it third.
    people.SetIndexName("ByName");
    EXPECT_EQ(people.FieldByName("Name").AsString(), "a");
    EXPECT_EQ(people.RecNo(), 1);
    people.Next();
    people.SetIndexName("");
    EXPECT_EQ(people.FieldByName("Name").AsString(), "b");
    EXPECT_EQ(people.RecNo(), 3);
}

TEST_F(IndexTest, IndexNamesFieldNamesAndTheHiddenIndex) {
    AddIndex("NameCity", "Name;City").SetActive(true);
    Add(1, "x", "p");
    people.SetIndexFieldNames("Name");
    // An existing index whose leading field is Name serves the request, so it is selected by name
    // and no field list is recorded.
    EXPECT_EQ(people.IndexName(), "NameCity");
    EXPECT_EQ(people.IndexFieldNames(), "");
    // "Nam" stops inside a name: the hidden index is made, and it names no field.
    EXPECT_EQ(ErrorText([&] { people.SetIndexFieldNames("Nam"); }), "Field 'Nam' not found");
    EXPECT_EQ(people.IndexName(), "NameCity");
    // No index leads with ID, so a hidden index is built for it. That is why the index count
    // becomes 2 and `IndexName` is empty.
    people.SetIndexFieldNames("ID");
    EXPECT_EQ(people.IndexName(), "");
    EXPECT_EQ(people.IndexFieldNames(), "ID");
    EXPECT_EQ(people.Indexes().Count(), 2);
    // Field lookup ignores case, and only fields of the selected index count as index fields.
    EXPECT_TRUE(people.GetIsIndexField(people.FieldByName("id")));
    EXPECT_FALSE(people.GetIsIndexField(people.FieldByName("Name")));

    EXPECT_EQ(ErrorText([&] { people.SetIndexName("Nowhere"); }),
              "Index with name 'Nowhere' does not found");
    // A failed `SetIndexName` keeps the earlier selection.
    EXPECT_EQ(people.IndexFieldNames(), "ID");

    // Asking for "NAME" finds NameCity with a count of 1, and naming all of its fields reports -1.
    // No unique index exists, so asking for `ioUnique` finds none.
    const auto [index, count] = people.Indexes().FindIndexForFields("NAME", {});
    EXPECT_EQ(index, &people.Indexes()[0]);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(people.Indexes().FindIndexForFields("Name;City", {}).second, -1);
    EXPECT_EQ(people.Indexes().FindIndexForFields("Name", {ioUnique}).first, nullptr);
}

TEST_F(IndexTest, NewIndexesAreInactiveUntilActivated) {
    Add(1, "b");
    Add(2, "a");
    TOxelIndex& index = AddIndex("Later", "Name", {ioNonMaintained});
    EXPECT_FALSE(index.Active());
    // A freshly added index defaults to `ioNonMaintained`.
    EXPECT_EQ(people.Indexes().Add().Options(), TOxelIndexOptions{ioNonMaintained});
    index.SetActive(true);
    EXPECT_TRUE(index.Active());
    EXPECT_EQ(index.Count(), 2);
    // Activating builds the order at once: both records are listed, and "a" (id 2) comes first.
    EXPECT_EQ(index.RecordAt(0)->Id(), 2);
}

TEST_F(IndexTest, UniqueIndexesRefuseEqualKeysAndLeaveEverythingAsItWas) {
    Add(1, "Ann", "York");
    Add(2, "Bob", "Bath");
    // Null keys count as equal.
    Add(3, "", "Leeds");
    Add(4, "", "Hull");
    TOxelIndex& unique = AddIndex("U", "Name", {ioUnique, ioNonMaintained});
    EXPECT_EQ(ErrorText([&] { unique.SetActive(true); }),
              "Duplicate record in unique index U(Name)");
    EXPECT_FALSE(unique.Built());
    people.Last();
    people.Delete();
    unique.Rebuild();
    AddIndex("ByCity", "City").SetActive(true);
    people.SetIndexName("U");

    // An edit that would collide keeps the record's values and its place everywhere.
    people.First();
    // Under U, the record with the empty name comes first, so `Next` lands on Ann.
    people.Next(); // Ann
    people.Edit();
    people.FieldByName("Name").SetAsString("Bob");
    people.FieldByName("City").SetAsString("Zeal");
    // The refused post leaves the dataset in Edit state with the pending values, so `Cancel` must
    // follow. The walk by City then shows both indexes unchanged.
    EXPECT_EQ(ErrorText([&] { people.Post(); }), "Violation of unique index U(Name)");
    EXPECT_EQ(people.State(), DataSetState::Edit);
    people.Cancel();
    EXPECT_EQ(Walk("City"), "Leeds York Bath");
    ExpectVerified();

    // A new record that would collide is not kept.
    const std::int32_t nextId = people.NextRecordId();
    people.Append();
    people.FieldByName("Name").SetAsString("ann");
    people.Post(); // case-sensitive: "ann" differs from "Ann"
    people.Append();
    people.FieldByName("Name").SetAsString("Ann");
    EXPECT_EQ(ErrorText([&] { people.Post(); }), "Violation of unique index U(Name)");
    EXPECT_EQ(people.State(), DataSetState::Insert);
    people.Cancel();
    EXPECT_EQ(people.RecordCount(), 4);
    // Only the accepted "ann" used up a record id; the refused insert did not, and the store keeps
    // 4 records.
    EXPECT_EQ(people.NextRecordId(), nextId + 1);
    EXPECT_EQ(people.Store()->Count(), 4);
    ExpectVerified();
}

TEST_F(IndexTest, RecordIdsNeverComeBackAfterDeletesAndAReopen) {
    for (std::int32_t id = 1; id <= 5; ++id) {
        Add(id, "p" + std::to_string(id));
    }
    people.First();
    people.Next();
    people.Next();
    // After the first delete the cursor moves on to record 4, so two deletes remove ids 3 and 4.
    people.Delete(); // 3
    people.Delete(); // 4
    people.Close();
    people.Open();
    Add(6, "new");
    Add(7, "newer");
    std::vector<std::int32_t> ids;
    for (const TOxelDBListItem* record : *people.Store()) {
        ids.push_back(record->Id());
    }
    std::sort(ids.begin(), ids.end());
    // Sorting and then looking for equal neighbours checks that no id appears twice after the
    // reopen and the two new appends.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(IndexTest, EditsMoveRecordsOnlyWhenKeysChange) {
    Add(1, "a", "x");
    Add(2, "b", "y");
    Add(3, "c", "z");
    AddIndex("ByName", "Name").SetActive(true);
    people.SetIndexName("ByName");
    people.First();
    people.Edit();
    people.FieldByName("City").SetAsString("w");
    // Changing City leaves the record's Name key alone, so the order stays "a b c".
    people.Post();
    EXPECT_EQ(Walk(), "a b c");
    people.First();
    people.Edit();
    people.FieldByName("Name").SetAsString("d");
    people.Post();
    EXPECT_EQ(people.FieldByName("Name").AsString(), "d");
    // Renaming "a" to "d" moves the record to the end, and the cursor goes with it to position 3.
    EXPECT_EQ(people.RecNo(), 3);
    EXPECT_EQ(Walk(), "b c d");

    // Deleting the last record leaves the cursor on the new last one.
    people.Last();
    people.Delete();
    EXPECT_EQ(people.FieldByName("Name").AsString(), "c");
    ExpectVerified();
}

TEST_F(IndexTest, FindKeyModes) {
    for (const auto& [id, name] :
         std::vector<std::pair<int, const char*>>{{1, "a"}, {2, "b"}, {3, "b"}, {4, "d"}}) {
        Add(id, name);
    }
    TOxelIndex& index = AddIndex("I", "Name");
    index.SetActive(true);
    // The scratch record holds search keys. Field writes between `BeginKeyRecord` and
    // `EndKeyRecord` go into it, not into a listed record.
    TOxelDBListItem& key = people.Store()->ScratchRecord();
    const auto keyOf = [&](const char* name) -> TOxelDBListItem& {
        people.BeginKeyRecord(key);
        people.FieldByName("Name").SetAsString(name);
        people.EndKeyRecord();
        return key;
    };
    struct Case {
        const char* key;
        TOxelKeySearch search;
        TOxelFindModes modes;
        int position;
        bool found;
    };
    // The records are a, b, b, d at positions 0 to 3. A plain match on "b" gives the first equal
    // key (1), and the third mode flag gives the last (2). With the search's first flag set, "B"
    // finds position 1. A miss gives -1, unless the first mode flag is set: then it gives the
    // place where the key would go, 3 for "c", 4 (the count) for "z" and 0 for the empty key.
    const Case cases[] = {
        {"b", {}, {}, 1, true},
        {"b", {}, {false, false, true, false}, 2, true},
        {"B", {true, false}, {}, 1, true},
        {"c", {}, {}, -1, false},
        {"c", {}, {true, false, false, false}, 3, false},
        {"z", {}, {true, false, false, false}, 4, false},
        {"", {}, {true, false, false, false}, 0, false},
    };
    for (const Case& c : cases) {
        const TOxelFoundKey result = index.FindKey(keyOf(c.key), -1, c.search, c.modes);
        EXPECT_EQ(result.position, c.position) << c.key;
        EXPECT_EQ(result.found, c.found) << c.key;
    }
    // The key record is never listed.
    EXPECT_EQ(people.Store()->Count(), 4);
    EXPECT_EQ(index.PositionOf(key), -1);
}

/// With a filter that lets every record through, a search that looks at visibility (which
/// walks the order by bisection) must agree with one that does not (which takes lower bounds).
TEST_F(IndexTest, BothSearchesAgree) {
    // The seed is fixed, so a failure can be reproduced from the seed and probe shown.
    const unsigned seed = 4711;
    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        // Names come from six letters and cities from three, so many records share keys across the
        // 300.
        Add(i, std::string(1, static_cast<char>('a' + random() % 6)),
            std::string(1, static_cast<char>('a' + random() % 3)));
    }
    // The filter lets every record through, yet it makes visibility a factor, so the bisecting
    // walk runs over the same records as the lower-bound search.
    people.SetFilter("ID >= 0");
    people.SetFilteredFlag(true);
    TOxelDBListItem& key = people.Store()->ScratchRecord();
    for (const TOxelIndexOptions options : {TOxelIndexOptions{}, TOxelIndexOptions{ioDescending}}) {
        people.Indexes().Clear();
        TOxelIndex& index = AddIndex("I", "Name;City", options);
        index.SetActive(true);
        for (int probe = 0; probe < 200; ++probe) {
            people.BeginKeyRecord(key);
            // Probes draw from eight names and four cities, wider than the stored ranges, so some
            // keys miss.
            people.FieldByName("Name").SetAsString(
                std::string(1, static_cast<char>('a' + random() % 8)));
            people.FieldByName("City").SetAsString(
                std::string(1, static_cast<char>('a' + random() % 4)));
            people.EndKeyRecord();
            // `fieldCount` takes the values -1, 0 or 1, which varies how many key fields the
            // search compares.
            const int fieldCount = static_cast<int>(random() % 3) - 1;
            const TOxelFindModes modes{random() % 2 == 0, false, random() % 2 == 0, false};
            TOxelFindModes visible = modes;
            visible.visibleOnly = true;
            const TOxelFoundKey sorted = index.FindKey(key, fieldCount, {}, modes);
            const TOxelFoundKey walked = index.FindKey(key, fieldCount, {}, visible);
            // ASSERT stops at the first mismatch, so the probe reported is the first one that
            // differs.
            ASSERT_EQ(sorted.position, walked.position) << "seed " << seed << " probe " << probe;
            ASSERT_EQ(sorted.found, walked.found) << "seed " << seed << " probe " << probe;
        }
    }
}

TEST_F(IndexTest, NaturalIndexSortsTheStoreItself) {
    Add(1, "b");
    Add(2, "c");
    Add(3, "a");
    TOxelIndex& natural = AddIndex("N", "Name", {ioNatural});
    // A natural index is not active before it is selected; selecting it sorts the store, which is
    // why record 0 then holds id 3 ("a").
    EXPECT_FALSE(natural.Active()); // not selected
    people.SetIndexName("N");
    EXPECT_EQ(Walk(), "a b c");
    EXPECT_EQ(people.Store()->Record(0).Id(), 3);
    Add(4, "bb");
    // New records are placed at their sorted spot in the store, so "bb" falls between "b" and "c".
    EXPECT_EQ(Walk(), "a b bb c");
    natural.SetOptions({ioNatural, ioDescending});
    // Changing options on the selected natural index re-sorts the store, and later appends and
    // edits keep the descending order.
    EXPECT_EQ(Walk(), "c bb b a");
    Add(5, "ba");
    EXPECT_EQ(Walk(), "c bb ba b a");
    people.First();
    people.Edit();
    people.FieldByName("Name").SetAsString("aa");
    people.Post();
    // In descending order "c" is first; renaming it to "aa" moves it to next-to-last, before "a".
    EXPECT_EQ(Walk(), "bb ba b aa a");
}

/// Random inserts, edits, deletes, cancels and refused posts against two indexes; after each
/// step both orders must be what a rebuild would make of the store.
TEST_F(IndexTest, RandomEditsKeepEveryOrderVerified) {
    const unsigned seed = 20261216;
    std::mt19937 random(seed);
    AddIndex("ByCity", "City;Name").SetActive(true);
    // IDs are drawn from 0 to 399 over many inserts and edits, so the unique index often refuses
    // posts.
    AddIndex("UniqueId", "ID", {ioUnique, ioDescending}).SetActive(true);
    people.SetIndexName("ByCity");
    // Draws a value from 0 to n - 1 by taking the generator's output modulo n.
    const auto pick = [&](int n) {
        return static_cast<int>(random() % static_cast<unsigned>(n));
    };
    for (int step = 0; step < 3000; ++step) {
        const int action = pick(10);
        // About 40% of steps append, and every step appends when the dataset is empty, since
        // `SetRecNo` needs at least one record.
        if (action < 4 || people.RecordCount() == 0) {
            people.Append();
            people.FieldByName("ID").SetAsInteger(pick(400));
            people.FieldByName("City").SetAsString(
                std::string(1, static_cast<char>('a' + pick(5))));
            people.FieldByName("Name").SetAsString(std::to_string(pick(50)));
        } else {
            people.SetRecNo(1 + pick(people.RecordCount()));
            if (action < 7) {
                people.Edit();
                // Edits write numeric text into City or ID, which changes a key in one index or
                // the other.
                people.FieldByName(pick(2) ? "City" : "ID").SetAsString(std::to_string(pick(400)));
            } else {
                people.Delete();
            }
        }
        if (people.IsEditing()) {
            // One pending change in five is cancelled. Every other post is either accepted or
            // refused with the unique-index message, and a refused post is followed by `Cancel`.
            if (pick(5) == 0) {
                people.Cancel();
            } else {
                try {
                    people.Post();
                } catch (const Exception& error) {
                    ASSERT_EQ(std::string(error.what()), "Violation of unique index UniqueId(ID)")
                        << "seed " << seed << " step " << step;
                    people.Cancel();
                }
            }
        }
        for (int i = 0; i < people.Indexes().Count(); ++i) {
            ASSERT_EQ(people.Indexes()[i].Verify(), "") << "seed " << seed << " step " << step;
        }
    }
}

} // namespace
} // namespace oxel
