/*
 * Checks a registry kept in files. SetRegistryRootFolder maps each root HKEY to a folder. Each
 * backslash-separated key name maps to a nested folder, and each key's values go to a ".values"
 * text file with one tab-separated line per value: type, name and encoded data. Before each test
 * the Registry fixture points both roots into a fresh temporary folder, and after it the fixture
 * clears them, so the tests can open the folders and files directly. The cases cover escaped
 * names, names matched without regard to case, rewrites that change nothing, round trips of any
 * bytes, lines that cannot be parsed, failing roots and permissions, and the default root folders.
 */
#include "Baselib/Registry.h"
#include "FileContent.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.empty());
        // Only the paths are set here; the test of CreateRegistryKey shows a root folder is made
        // only once something is written under it.
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, (m_folder + "/classes").c_str());
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, (m_folder + "/machine").c_str());
    }
    // Passing nullptr removes the override, so no temporary path stays set for tests such as
    // RegistryRoots.DefaultFolders that set none.
    void TearDown() override {
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, nullptr);
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, nullptr);
    }

    // A failed read is reported without stopping the test, with the key path and value name.
    // Whatever data holds is still returned, so the caller's comparison reports the failure too.
    static std::string Read(HKEY root, const char* path, const char* name, DWORD* type = nullptr) {
        std::string data;
        EXPECT_EQ(ReadRegistryValue(root, path, name, type, &data), S_OK) << path << " / " << name;
        return data;
    }
    // m_temp is declared before m_folder, so it is built first and m_folder can copy its Root();
    // swapping them would read an unbuilt object.
    TempFolder m_temp;
    const std::string m_folder = m_temp.Root();
};

}  // namespace

TEST_F(Registry, CreateRegistryKeyCreatesEveryLevel) {
    EXPECT_EQ(CreateRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kst"), S_OK);
    EXPECT_TRUE(fs::is_directory(m_folder + "/machine/Software"));
    EXPECT_TRUE(fs::is_directory(m_folder + "/machine/Software/Classes"));
    // A leading '.' is escaped: no key name can be "." or "..", or meet the values file.
    EXPECT_TRUE(fs::is_directory(m_folder + "/machine/Software/Classes/%2Ekst"));
    // Only the machine root was written to, so the classes root folder must not have been made.
    EXPECT_FALSE(fs::exists(m_folder + "/classes"));
}

// "Q5 Updater file" is 15 characters and must read back as 16 bytes with its zero. The empty
// string must read back as one zero byte, and a DWORD as its four bytes in native order.
TEST_F(Registry, StringsKeepTheirTerminatingZeroAndDwordsTheirFourBytes) {
    EXPECT_EQ(WriteRegistryString(HKEY_CLASSES_ROOT, ".kst", "", "Q5 Updater file"), S_OK);
    EXPECT_EQ(WriteRegistryString(HKEY_CLASSES_ROOT, ".kst", "Empty", ""), S_OK);
    EXPECT_EQ(WriteRegistryDword(HKEY_CLASSES_ROOT, "Q5 Updater file", "EditFlags", 0x10000), S_OK);
    DWORD type = 0;
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, ".kst", "", &type), std::string("Q5 Updater file\0", 16));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, ".kst", "Empty", &type), std::string(1, '\0'));
    EXPECT_EQ(type, REG_SZ);
    const DWORD flags = 0x10000;
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Q5 Updater file", "EditFlags", &type),
              std::string(reinterpret_cast<const char*>(&flags), 4));
    EXPECT_EQ(type, REG_DWORD);
    // A missing value and a missing key both give E_FAIL, and null type and data pointers are
    // accepted.
    EXPECT_EQ(ReadRegistryValue(HKEY_CLASSES_ROOT, ".kst", "Missing", nullptr, nullptr), E_FAIL);
    EXPECT_EQ(ReadRegistryValue(HKEY_CLASSES_ROOT, "NoKey", "", nullptr, nullptr), E_FAIL);
}

// The second write, in other case, must replace the same value. The folder and the value line keep
// the first spelling and only the data changes. The zero terminator is written as the text \x00.
TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Classes", "Name", "one"), S_OK);
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\classes", "NAME", "two"), S_OK);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "software\\CLASSES", "name"), std::string("two\0", 4));
    EXPECT_FALSE(fs::exists(m_folder + "/machine/SOFTWARE"));
    const std::string values = ReadWholeFile(m_folder + "/machine/Software/Classes/.values");
    EXPECT_EQ(values, std::string("REG_SZ\tName\ttwo\\x00\n"));
}

// DefaultIcon is a subkey folder with its own values file, so the file for "Q5 Updater file" holds
// only the DWORD line, written as eight hex digits. A second identical write must leave the file
// byte for byte the same.
TEST_F(Registry, WritingTheSameValuesTwiceChangesNothing) {
    const auto registerAll = [] {
        WriteRegistryString(HKEY_CLASSES_ROOT, ".kst", "", "Q5 Updater file");
        WriteRegistryString(HKEY_CLASSES_ROOT, "Q5 Updater file\\DefaultIcon", "",
                            "/opt/q5/q5updater,0");
        WriteRegistryDword(HKEY_CLASSES_ROOT, "Q5 Updater file", "EditFlags", 0);
    };
    registerAll();
    const std::string first = ReadWholeFile(m_folder + "/classes/Q5 Updater file/.values");
    registerAll();
    EXPECT_EQ(ReadWholeFile(m_folder + "/classes/Q5 Updater file/.values"), first);
    EXPECT_EQ(first, "REG_DWORD\tEditFlags\t0x00000000\n");
}

// The string holds a tab, a newline, a backslash, quotes, byte 0xFF and a literal "%2F", and it
// serves as both value name and data. The key parts "..", "a/b" and "%41" become the folders
// "%2E.", "a%2Fb" and "%2541": the leading dot, the slash and the percent sign are escaped, so
// nothing is created beside the classes root.
TEST_F(Registry, AnyBytesRoundTripAndNamesStayInsideTheirRoot) {
    const std::string odd = "tab\there\nnew\\line \"q\" \xFF%2F";
    ASSERT_EQ(WriteRegistryString(HKEY_CLASSES_ROOT, "..\\a/b\\%41", odd.c_str(), odd.c_str()),
              S_OK);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "..\\a/b\\%41", odd.c_str()), odd + '\0');
    const unsigned char binary[] = {0, 1, 0x5C, 0x0A, 0xFF};
    ASSERT_EQ(WriteRegistryValue(HKEY_CLASSES_ROOT, "..", "bin", REG_BINARY, binary, 5), S_OK);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "..", "bin"),
              std::string(reinterpret_cast<const char*>(binary), 5));
    EXPECT_TRUE(fs::is_directory(m_folder + "/classes/%2E./a%2Fb/%2541"));
    EXPECT_FALSE(fs::exists(m_folder + "/a"));
}

// DWORD values of 0, 3, 5 and 10 bytes must keep their exact length. The ten bytes "0x12345678"
// must not be read back as the four-byte number that the file writes in the same form. Type
// numbers with no known meaning must keep both their number and their bytes.
TEST_F(Registry, EveryTypeAndLengthReadsBackAsWritten) {
    struct Case {
        DWORD type;
        std::string bytes;
    };
    const Case cases[] = {
        {REG_DWORD, "0x12345678"},  // ten bytes that look like the number form of four
        {REG_DWORD, ""},
        {REG_DWORD, std::string("\x01\x02\x03", 3)},
        {REG_DWORD, std::string("\0\0\0\0\0", 5)},
        {REG_DWORD, "\\x41"},
        {REG_SZ, "0x12345678"},
        {REG_BINARY, std::string("\0\n\t\\", 4)},
        {7, "multi\0sz\0\0"},
        {0xFFFFFFFFu, "x"},
    };
    // Every value goes into the same key K, so each later write rewrites the file that holds all
    // the earlier values.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name = "v" + std::to_string(i);
        ASSERT_EQ(WriteRegistryValue(HKEY_CLASSES_ROOT, "K", name.c_str(), c.type, c.bytes.data(),
                                     static_cast<DWORD>(c.bytes.size())),
                  S_OK);
    }
    // Read back after every value has been through the file again with the later writes.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "v" + std::to_string(i);
        DWORD type = 0;
        EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "K", name.c_str(), &type), cases[i].bytes) << name;
        EXPECT_EQ(type, cases[i].type) << name;
    }
}

// The hand-written line has no tabs and cannot be parsed. It must stay in place, and the new value
// is added after it.
TEST_F(Registry, LinesThatCannotBeReadAreKept) {
    ASSERT_EQ(CreateRegistryKey(HKEY_CLASSES_ROOT, "K"), S_OK);
    std::ofstream(m_folder + "/classes/K/.values") << "written by hand\n";
    ASSERT_EQ(WriteRegistryDword(HKEY_CLASSES_ROOT, "K", "n", 7), S_OK);
    EXPECT_EQ(ReadWholeFile(m_folder + "/classes/K/.values"),
              "written by hand\nREG_DWORD\tn\t0x00000007\n");
}

// The doubled backslash leaves an empty name between "a" and "b". Creating the key still reports
// S_OK and makes "a". Writing through a path with an empty part, including one that ends in a
// backslash, gives E_FAIL.
TEST_F(Registry, EmptyKeyNamesFailAtTheirLevel) {
    EXPECT_EQ(CreateRegistryKey(HKEY_CLASSES_ROOT, "a\\\\b"), S_OK);
    EXPECT_TRUE(fs::is_directory(m_folder + "/classes/a"));
    EXPECT_EQ(WriteRegistryString(HKEY_CLASSES_ROOT, "a\\\\b", "", "x"), E_FAIL);
    EXPECT_EQ(WriteRegistryString(HKEY_CLASSES_ROOT, "a\\", "", "x"), E_FAIL);
}

// The root lies under a regular file, so no folder can be made there. Creating a key still reports
// S_OK, both writes give E_FAIL, and the file keeps its text.
TEST_F(Registry, RootThatCannotBeCreatedFailsAndChangesNothing) {
    std::ofstream(m_folder + "/file") << "not a folder";
    SetRegistryRootFolder(HKEY_LOCAL_MACHINE, (m_folder + "/file/registry").c_str());
    EXPECT_EQ(CreateRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Classes"), S_OK);
    EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kst", "", "x"), E_FAIL);
    EXPECT_EQ(WriteRegistryDword(HKEY_LOCAL_MACHINE, "Software", "n", 1), E_FAIL);
    EXPECT_EQ(ReadWholeFile(m_folder + "/file"), "not a folder");
}

// A key is opened with full access or not at all. Only the first row fails by itself (no new
// values file can be made in a read-only folder); the other two would be written but for the
// access check: a read-only values file would be renamed over (and come back writable), and a
// key folder that cannot be listed still takes a new file.
TEST_F(Registry, KeyWithoutWriteRightFailsAndChangesNothing) {
    // The superuser is not held back by permission bits, so the writes below could succeed and the
    // rows would prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere; scripts/test-unprivileged.sh runs this as a user";
    }
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t valuesMode;
    };
    const Case cases[] = {
        {"read-only key folder", 0555, 0644},
        {"read-only values file", 0755, 0444},
        {"key folder that cannot be listed", 0300, 0644},
    };
    const std::string key = m_folder + "/machine/Software";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new key folder that holds one value, so the modes left by the row
        // before do not matter.
        fs::remove_all(m_folder + "/machine");
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software", "v", "old"), S_OK);
        const std::string before = ReadWholeFile(key + "/.values");
        ASSERT_EQ(chmod((key + "/.values").c_str(), c.valuesMode), 0);
        ASSERT_EQ(chmod(key.c_str(), c.folderMode), 0);
        EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software", "v", "new"), E_FAIL);
        EXPECT_EQ(WriteRegistryDword(HKEY_LOCAL_MACHINE, "Software", "n", 1), E_FAIL);
        // The folder becomes 0755 again so that stat, the read and the directory listing below can
        // work on every row.
        ASSERT_EQ(chmod(key.c_str(), 0755), 0);
        struct stat values {};
        ASSERT_EQ(stat((key + "/.values").c_str(), &values), 0);
        // An unchanged mode shows that the read-only file was not replaced by a new, writable one.
        EXPECT_EQ(values.st_mode & 0777, c.valuesMode);
        EXPECT_EQ(ReadWholeFile(key + "/.values"), before);
        // Exactly one entry, the values file, shows that no new file was left in the key folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(key), fs::directory_iterator()), 1);
    }
}

// An absolute XDG_DATA_HOME is used. A relative one falls back to HOME/.local/share. The machine
// root is a fixed system folder. A root that has no folder gives "" and a write to it gives
// E_FAIL. The test changes the process environment and sets no override.
TEST(RegistryRoots, DefaultFolders) {
    ASSERT_EQ(setenv("XDG_DATA_HOME", "/data/home", 1), 0);
    EXPECT_EQ(GetRegistryRootFolder(HKEY_CLASSES_ROOT), "/data/home/q5updater/registry");
    ASSERT_EQ(setenv("XDG_DATA_HOME", "relative", 1), 0);  // ignored, as the XDG rules say
    ASSERT_EQ(setenv("HOME", "/home/u", 1), 0);
    EXPECT_EQ(GetRegistryRootFolder(HKEY_CLASSES_ROOT), "/home/u/.local/share/q5updater/registry");
    EXPECT_EQ(GetRegistryRootFolder(HKEY_LOCAL_MACHINE), "/var/lib/q5updater/registry");
    EXPECT_EQ(GetRegistryRootFolder(static_cast<HKEY>(0x80000001u)), "");
    EXPECT_EQ(WriteRegistryDword(static_cast<HKEY>(0x80000001u), "x", "n", 1), E_FAIL);
}
