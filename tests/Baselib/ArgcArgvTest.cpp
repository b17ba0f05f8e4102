/*
 * Tests CArgcArgv, the growable array of C strings, and its pair and owner-pair relatives. Add
 * copies each text, and an empty or null text becomes an absent (null) slot that still reads as
 * "". DetachAt hands an entry to the caller, and an out-of-range index fails an assertion. Sort
 * and SortNoCase order only the entries from a start index. Split replaces the array with the
 * fields it cuts. Pair arrays keep each value with its key through sorts, owner pairs delete their
 * windows, and a fake control receives the list fills.
 */
#include "Baselib/argcargv.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Reads each entry through GetAt, so absent slots come back as "" and expectations can be plain
// vectors; it takes the base class so pair arrays can use it too.
std::vector<std::string> Entries(const CArgcArgvBase& array) {
    std::vector<std::string> entries;
    for (int i = 0; i < array.GetCount(); ++i) {
        entries.emplace_back(array.GetAt(i));
    }
    return entries;
}

// Every empty entry must be an absent one (a null slot), never an owned "".
void ExpectEmptyEntriesAbsent(CArgcArgv& array) {
    for (int i = 0; i < array.GetCount(); ++i) {
        // GetSlot points at the stored pointer itself, so dereferencing it tells an absent slot
        // (null) from an owned empty copy.
        if (array.GetAt(i)[0] == '\0') {
            EXPECT_EQ(*array.GetSlot(i), nullptr) << "entry " << i;
        }
    }
}

}  // namespace

TEST(ArgcArgv, EmptyTextIsAnAbsentEntryThatReadsAsEmpty) {
    CArgcArgv args;
    const std::string source = "/usr/bin/q5updater";
    args.Add(source.c_str());
    args.Add("");
    args.Add(nullptr);
    ASSERT_EQ(args.GetCount(), 3);
    // Comparing pointers, not text, is what shows Add made its own copy.
    EXPECT_NE(args.GetAt(0), source.c_str());  // a copy
    EXPECT_STREQ(args.GetAt(0), "/usr/bin/q5updater");
    EXPECT_EQ(*args.GetSlot(1), nullptr);
    EXPECT_STREQ(args.GetAt(1), "");
    args.RemoveAt(1);  // frees nothing; the sanitizer build catches a bad free
    // The null entry that was at index 2 has moved down to index 1 and still reads as "".
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"/usr/bin/q5updater", ""}));
}

TEST(ArgcArgv, DetachAtHandsTheTextToTheCaller) {
    CArgcArgv args;
    args.Add("a");
    args.Add("b");
    // The entry leaves the array and its text now belongs to the test, which releases it with
    // std::free.
    char* text = static_cast<char*>(args.DetachAt(0));
    EXPECT_STREQ(text, "a");
    std::free(text);
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"b"}));
}

TEST(ArgcArgvDeathTest, IndexOutOfRangeIsAProgrammingError) {
    CArgcArgv args;
    args.Add("a");
    // EXPECT_DEATH matches this text as a regular expression against what the dying child writes
    // to standard error, here the failed assertion's condition.
    EXPECT_DEATH(args.GetAt(1), "idx >= 0 && idx < _x_argc");
    EXPECT_DEATH(args.RemoveAt(-1), "idx >= 0 && idx < _x_argc");
}

TEST(ArgcArgv, SortFromStartLeavesEarlierEntriesInPlace) {
    CArgcArgv args;
    for (const char* text : {"zeta", "yak", "c", "", "B"}) {
        args.Add(text);
    }
    // Only "c", "" and "B" from index 2 on are sorted; byte order puts "" first and 'B' (0x42)
    // before 'c' (0x63).
    args.Sort(2);
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"zeta", "yak", "", "B", "c"}));
    args.Sort(4);  // one entry left: nothing to do
    // A start past the end is accepted and changes nothing.
    args.Sort(9);
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"zeta", "yak", "", "B", "c"}));
    args.Sort(0);
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"", "B", "c", "yak", "zeta"}));
}

TEST(ArgcArgv, SortNoCaseFoldsToLowerCaseAndComparesBytesUnsigned) {
    CArgcArgv args;
    for (const char* text : {"b", "\xE9t\xE9", "A", "_x", "a2", "B1"}) {
        args.Add(text);
    }
    args.SortNoCase(0);
    // '_' (0x5F) lies below the folded letters; bytes above 0x7F sort after ASCII.
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"_x", "A", "a2", "b", "B1", "\xE9t\xE9"}));
    // Plain Sort compares raw bytes, also unsigned: capitals (0x41, 0x42) come before '_' (0x5F),
    // then lower case, then 0xE9 last.
    args.Sort(0);
    EXPECT_EQ(Entries(args), (std::vector<std::string>{"A", "B1", "_x", "a2", "b", "\xE9t\xE9"}));
}

// ---------------------------------------------------------------------------------------------
// Split

struct SplitCase {
    // Test name shown by PrintTo; quote '\0' means no quote character is recognised.
    const char* name;
    std::string text;
    char quote;
    char separator;
    bool trim;
    std::vector<std::string> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, CutsIntoFields) {
    const SplitCase& c = GetParam();
    CArgcArgv fields;
    // This entry must not survive: Split starts from an empty array.
    fields.Add("left over from before");
    // Split returns the number of fields it produced.
    EXPECT_EQ(fields.Split(c.text.c_str(), c.quote, c.separator, c.trim),
              static_cast<int>(c.expected.size()));
    EXPECT_EQ(Entries(fields), c.expected);
    ExpectEmptyEntriesAbsent(fields);
}

// An empty text still gives one (absent) field, a trailing separator gives an empty last field, an
// LF is stored as CR LF, and a field longer than 8191 bytes keeps only its first 8191.
INSTANTIATE_TEST_SUITE_P(
    Baselib, SplitTest,
    ::testing::ValuesIn(std::vector<SplitCase>{
        {"EmptyTextGivesOneAbsentEntry", "", '"', ',', false, {""}},
        {"RegistryKeyPath", "A\\B\\C", '"', '\\', false, {"A", "B", "C"}},
        {"EmptyFieldBetweenSeparators", "A,,B", '"', ',', false, {"A", "", "B"}},
        {"TrailingSeparatorGivesAnEmptyLastField", "a,", '"', ',', false, {"a", ""}},
        {"DoubledQuoteInsideQuotedField",
         "\"say \"\"hi\"\"\",x",
         '"',
         ',',
         false,
         {"say \"hi\"", "x"}},
        {"QuotedFieldHoldsTheSeparator", "\"a,b\",c", '"', ',', false, {"a,b", "c"}},
        {"MissingClosingQuoteRunsToTheEnd", "\"abc,def", '"', ',', false, {"abc,def"}},
        {"TextAfterClosingQuoteIsTheNextField", "\"a\"b,c", '"', ',', false, {"a", "b", "c"}},
        {"QuoteInsideUnquotedFieldIsText", "a\"b,c", '"', ',', false, {"a\"b", "c"}},
        {"LfIsStoredAsCrLf", "a\nb,\"c\nd\"", '"', ',', false, {"a\r\nb", "c\r\nd"}},
        {"TrimDropsSpacesAndTabs", " a \t,\tb , ", '"', ',', true, {"a", "b", ""}},
        {"TrimKeepsInnerSpaces", "  two words  ", '"', ',', true, {"two words"}},
        {"NoTrimKeepsSpaces", " a , b ", '"', ',', false, {" a ", " b "}},
        {"NoQuoteCharacter", "\"a\",b", '\0', ',', false, {"\"a\"", "b"}},
        {"OverLongFieldKeeps8191Bytes",
         std::string(9000, 'x') + ",y",
         '"',
         ',',
         false,
         {std::string(8191, 'x'), "y"}},
    }),
    CaseName());

// ---------------------------------------------------------------------------------------------
// Pairs

namespace {

// Polymorphic base, so owner pairs delete a Strip through a Window pointer and its destructor
// runs.
struct Window {
    virtual ~Window() = default;
};

// A window whose destruction is counted; it looks at its list while it goes, as a strip would.
struct Strip : Window {
    Strip(int& destroyed, const CArgcArgvBase* list) : destroyed(destroyed), list(list) {}
    // Records how many pairs the list held at the moment this window is destroyed, or -1 when it
    // was given no list.
    ~Strip() override {
        ++destroyed;
        lastCountSeen = list != nullptr ? list->GetCount() : -1;
    }
    int& destroyed;
    const CArgcArgvBase* list;
    // Shared by every Strip; each destruction overwrites it.
    static inline int lastCountSeen = -1;
};

// Stands in for a list or combo box; it starts with "stale", so a fill that left it in place would
// show in the expectations.
class FakeList : public CStringListControl {
  public:
    void ResetContent() override { items.clear(); }
    int AddString(const char* text) override {
        items.emplace_back(text);
        return static_cast<int>(items.size()) - 1;
    }
    std::vector<std::string> items{"stale"};
};

}  // namespace

TEST(ArgcArgvPairs, KeysAreCopiedValuesFollowTheirKeysThroughSort) {
    int a = 1, b = 2, c = 3;
    CArgcArgvPairs pairs;
    pairs.Add("gamma", &c);
    pairs.Add("", &a);
    pairs.Add("Beta", &b);
    ASSERT_EQ(pairs.GetCount(), 3);
    EXPECT_EQ(Entries(pairs), (std::vector<std::string>{"gamma", "", "Beta"}));
    // A pair slot holds the key in [0] and the value in [1]; the empty key is stored absent.
    EXPECT_EQ(pairs.GetSlot(1)[0], nullptr);
    EXPECT_EQ(pairs.GetSlot(1)[1], &a);
    // Values move with their keys: "" keeps &a, "Beta" keeps &b.
    pairs.Sort(0);
    EXPECT_EQ(Entries(pairs), (std::vector<std::string>{"", "Beta", "gamma"}));
    EXPECT_EQ(pairs.GetValueAt(0), &a);
    EXPECT_EQ(pairs.GetValueAt(1), &b);
    EXPECT_EQ(pairs.GetValueAt(2), &c);
    pairs.SetKey(0, "alpha");
    pairs.SetKey(2, "");
    EXPECT_EQ(Entries(pairs), (std::vector<std::string>{"alpha", "Beta", ""}));
    pairs.SortNoCase(0);
    // Folded, "alpha" sorts before "beta"; the "" key set above now holds &c and comes first.
    EXPECT_EQ(Entries(pairs), (std::vector<std::string>{"", "alpha", "Beta"}));
    EXPECT_EQ(pairs.GetValueAt(0), &c);

    // For pairs DetachAt returns the value and drops the pair; &a was at index 1 after the last
    // sort.
    EXPECT_EQ(pairs.DetachAt(1), &a);
    pairs.RemoveAt(0);  // a plain pair array deletes no value: c lives on the stack
    EXPECT_EQ(Entries(pairs), (std::vector<std::string>{"Beta"}));
    EXPECT_EQ(pairs.GetValueAt(0), &b);

    FakeList list;
    // Fills from index 0 after emptying the control, so "stale" goes.
    pairs.FillListBox(&list, 0);
    EXPECT_EQ(list.items, (std::vector<std::string>{"Beta"}));
}

TEST(ArgcArgvPairsDeathTest, PairIndexOutOfRangeIsAProgrammingError) {
    CArgcArgvPairs pairs;
    pairs.Add("k", nullptr);
    // Parentheses are escaped because the message is matched as a regular expression.
    EXPECT_DEATH(pairs.GetValueAt(1), "i >= 0 && i < GetCount\\(\\)");
}

// Owner pairs delete their values: RemoveAt and RemoveAll delete after the pairs are out of the
// list, DetachValueAt returns the value without deleting it, and the destructor deletes what is
// left.
TEST(ArgcArgvOwnerPairs, RemovingAndEmptyingDestroyWindowsThroughTheirVirtualDestructor) {
    int destroyed = 0;
    {
        CArgcArgvTypedOwnerPairs<Window> strips;
        for (int i = 0; i < 5; ++i) {
            strips.Add("", new Strip(destroyed, &strips));
        }
        strips.RemoveAt(1);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(Strip::lastCountSeen, 4);  // the pair was out of the list before the window went

        Window* kept = strips.DetachValueAt(0);
        EXPECT_EQ(strips.GetCount(), 3);
        EXPECT_EQ(destroyed, 1);
        delete kept;
        EXPECT_EQ(destroyed, 2);

        strips.RemoveAll();
        EXPECT_EQ(destroyed, 5);
        EXPECT_EQ(Strip::lastCountSeen, 0);  // never a half-emptied list

        // These windows get no list, because they die inside the owner's destructor, when reading
        // the list would touch an object being destroyed.
        strips.Add("again", new Strip(destroyed, nullptr));
        strips.Add("and again", new Strip(destroyed, nullptr));
    }
    EXPECT_EQ(destroyed, 7);  // the destructor deleted the rest
}

TEST(ArgcArgvBase, FillComboBoxEmptiesTheControlAndAddsFromStart) {
    CArgcArgv args;
    for (const char* text : {"a", "", "c"}) {
        args.Add(text);
    }
    FakeList combo;
    // Starting at index 1 skips "a"; the absent entry arrives in the control as "".
    args.FillComboBox(&combo, 1);
    EXPECT_EQ(combo.items, (std::vector<std::string>{"", "c"}));
}
