/*
 * Tests for file-type registration, with the two registry roots mapped onto folders inside a
 * temporary folder so every stored value can be read back as files. RecordingStore wraps the real
 * store and logs each create and write with its result, in call order, which lets tests check both
 * the order of calls and what was stored. Snapshot turns a folder tree into a map, so "nothing
 * changed" becomes a plain map comparison. Other tests cover the icon reference built from
 * argument zero, the MIME package text and when the update tool is run.
 */
#include "Morvel/Shell/FileType.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Baselib/filefiofn.h"
#include "CaseName.h"
#include "FileContent.h"
#include "Platform/Os/Clock.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The shebang is prepended to the body. The permissions call runs after the temporary stream has
// been destroyed at the end of its statement, so the file is complete before it is made
// executable.
void WriteScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Every folder and file under `root` with the files' bytes: what "unchanged" means here.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // A root that does not exist gives an empty map, so a root that was never created still
    // compares equal after a run that failed to create it.
    if (!fs::exists(root)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        // Folders get a marker value so that an empty folder still counts. Keys are relative to
        // `root`, so snapshots taken of the same root compare directly.
        tree[relative] =
            entry.is_directory() ? std::string("<folder>") : ReadWholeFile(entry.path());
    }
    return tree;
}

struct Call {
    std::string op;  // "create", "string" or "dword"
    HKEY root;
    std::string path;
    std::string name;
    std::string data;  // the text, or the number in decimal
    // This is what the real store returned, so tests can see failures that callers of the store
    // would get.
    HRESULT result;
};

// Forwards to the real store and notes every call with its result.
class RecordingStore : public CFileTypeStore {
  public:
    // Each override calls the real store first and records afterwards, so the logged result is
    // exactly what WriteFileTypeKeys received.
    HRESULT CreateKey(HKEY root, const char* path) override {
        const HRESULT hr = CFileTypeStore::CreateKey(root, path);
        calls.push_back({"create", root, path, "", "", hr});
        return hr;
    }
    HRESULT WriteString(HKEY root, const char* path, const char* name, const char* text) override {
        const HRESULT hr = CFileTypeStore::WriteString(root, path, name, text);
        calls.push_back({"string", root, path, name, text, hr});
        return hr;
    }
    HRESULT WriteDword(HKEY root, const char* path, const char* name, DWORD value) override {
        const HRESULT hr = CFileTypeStore::WriteDword(root, path, name, value);
        calls.push_back({"dword", root, path, name, std::to_string(value), hr});
        return hr;
    }
    // Create calls are dropped, leaving only the value writes in their original order.
    std::vector<Call> Writes() const {
        std::vector<Call> writes;
        for (const Call& call : calls) {
            if (call.op != "create") {
                writes.push_back(call);
            }
        }
        return writes;
    }
    std::vector<Call> calls;
};

class FileType : public ::testing::Test {
  protected:
    // m_folder is already set here because it is declared after m_temp and initialised from it. A
    // failed ASSERT here stops the test before any root is remapped.
    void SetUp() override {
        ASSERT_FALSE(m_temp.Root().empty());
        m_classes = m_folder / "classes";
        m_machine = m_folder / "machine";
        m_dataHome = m_folder / "data";
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, m_classes.c_str());
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, m_machine.c_str());
    }
    void TearDown() override {
        // Undoes the mapping so no later test writes into this test's temporary folder.
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, nullptr);
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, nullptr);
    }

    MimeRegistration Mime(const std::string& program) const {
        MimeRegistration registration;
        registration.dataHome = m_dataHome.string();
        registration.updateProgram = program;
        return registration;
    }
    // A stand-in for update-mime-database that notes its argument and leaves a glob list behind.
    std::string FakeTool() const {
        const fs::path tool = m_folder / "fake-update-mime-database";
        // Each run appends its first argument to tool.log, so the log has one line per run. It
        // also leaves globs2 in that folder, which later runs see as an existing database.
        WriteScript(tool, "echo \"$1\" >> \"" + (m_folder / "tool.log").string() +
                              "\"\ntouch \"$1/globs2\"");
        return tool.string();
    }
    std::string ToolLog() const { return ReadWholeFile(m_folder / "tool.log"); }
    fs::path Package() const { return m_dataHome / "mime/packages/q5updater.xml"; }

    TempFolder m_temp;
    const fs::path m_folder = m_temp.Root();
    fs::path m_classes;
    fs::path m_machine;
    fs::path m_dataHome;
};

// Quoted program path, a comma and icon index 0.
const std::string kIcon = "\"/opt/q5/Q5Updater.exe\",0";

}  // namespace

TEST_F(FileType, TenRowsInOrderAndStoredAsWritten) {
    RecordingStore store;
    WriteFileTypeKeys(kIcon, store);

    struct Row {
        HKEY root;
        const char* path;
        const char* name;
        DWORD type;
        std::string stored;
    };
    // REG_DWORD values are stored as their four raw bytes in host order. Zero is four zero bytes.
    const std::string noFlags(4, '\0');
    const DWORD eight = 8;
    const std::string browserFlags(reinterpret_cast<const char*>(&eight), 4);
    // "Q5 Updater file" is 15 characters, and the 16th byte is the terminating zero that strings
    // are stored with.
    const std::string type("Q5 Updater file\0", 16);
    const std::string icon = kIcon + '\0';
    const std::string empty(1, '\0');  // an empty text is its terminating zero alone
    const Row rows[] = {
        {HKEY_CLASSES_ROOT, ".kst", "", REG_SZ, type},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\.kst", "", REG_SZ, type},
        {HKEY_CLASSES_ROOT, "Q5 Updater file\\DefaultIcon", "", REG_SZ, icon},
        {HKEY_CLASSES_ROOT, "Q5 Updater file\\Shell", "", REG_SZ, empty},
        {HKEY_CLASSES_ROOT, "Q5 Updater file", "BrowserFlags", REG_DWORD, browserFlags},
        {HKEY_CLASSES_ROOT, "Q5 Updater file", "EditFlags", REG_DWORD, noFlags},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\Q5 Updater file\\DefaultIcon", "", REG_SZ, icon},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\Q5 Updater file\\Shell", "", REG_SZ, empty},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\Q5 Updater file", "BrowserFlags", REG_DWORD,
         browserFlags},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\Q5 Updater file", "EditFlags", REG_DWORD, noFlags},
    };
    const std::vector<Call> writes = store.Writes();
    // This is an ASSERT rather than an EXPECT, so the loop never indexes past the recorded writes.
    ASSERT_EQ(writes.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + row.path + " / " + row.name);
        EXPECT_EQ(writes[i].root, row.root);
        EXPECT_EQ(writes[i].path, row.path);
        EXPECT_EQ(writes[i].name, row.name);
        EXPECT_EQ(writes[i].op, row.type == REG_SZ ? "string" : "dword");
        EXPECT_EQ(writes[i].result, S_OK);
        DWORD storedType = 0;
        std::string stored;
        // Reading back from the folder-backed store checks the stored type and bytes, not only the
        // call that was made.
        ASSERT_EQ(ReadRegistryValue(row.root, row.path, row.name, &storedType, &stored), S_OK);
        EXPECT_EQ(storedType, row.type);
        EXPECT_EQ(stored, row.stored);
    }
}

TEST_F(FileType, KeysAreCreatedBeforeTheirFirstWriteLevelByLevel) {
    RecordingStore store;
    WriteFileTypeKeys(kIcon, store);
    std::vector<std::string> creates;
    for (const Call& call : store.calls) {
        if (call.op == "create") {
            creates.push_back(call.path);
        }
    }
    // Only four explicit creates appear. The Shell and class keys are written without a create
    // call of their own, yet their folders exist, as checked below.
    EXPECT_EQ(creates, (std::vector<std::string>{
                           ".kst", "Software\\Classes\\.kst", "Q5 Updater file\\DefaultIcon",
                           "Software\\Classes\\Q5 Updater file\\DefaultIcon"}));
    EXPECT_EQ(store.calls[0].op, "create");
    // calls[0] creates ".kst" and calls[2] creates its machine twin, so the first write (calls[1])
    // falls between them: each key is created just before its first write.
    EXPECT_EQ(store.calls[2].path, "Software\\Classes\\.kst");
    // Each level of a path is a key of its own: Software, Software\Classes, ...
    for (const char* folder :
         {"Software", "Software/Classes", "Software/Classes/%2Ekst",
          "Software/Classes/Q5 Updater file", "Software/Classes/Q5 Updater file/DefaultIcon",
          "Software/Classes/Q5 Updater file/Shell"}) {
        EXPECT_TRUE(fs::is_directory(m_machine / folder)) << folder;
    }
}

// The per-machine root cannot be written: its writes fail and are skipped, the per-user ones
// stay written, and what the machine root held before is untouched.
struct UnwritableCase {
    const char* name;
    bool readOnlyFolder;  // else the root's parent is a file
};
// Gives gtest the case name for failure messages.
void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class FileTypeUnwritable : public FileType, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(FileTypeUnwritable, MachineWritesFailAndTheRestStillRun) {
    // The machine root is first filled with an older icon by a plain store. The classes root is
    // removed so it is rebuilt from nothing. Write permission is then taken from every machine
    // folder, so the earlier content remains for the comparison.
    if (GetParam().readOnlyFolder) {
        // The superuser ignores folder permissions, so the writes would succeed.
        if (geteuid() == 0) {
            GTEST_SKIP() << "root writes into read-only folders";
        }
        CFileTypeStore plain;
        WriteFileTypeKeys("\"/old/Q5Updater.exe\",0", plain);
        fs::remove_all(m_classes);
        for (const auto& entry : fs::recursive_directory_iterator(m_machine)) {
            if (entry.is_directory()) {
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
            }
        }
        fs::permissions(m_machine, fs::perms::owner_write, fs::perm_options::remove);
    } else {
        // With a plain file where the root's parent should be, the machine folder cannot be
        // created. This remapping replaces the one made in SetUp.
        std::ofstream(m_folder / "file") << "x";
        m_machine = m_folder / "file/machine";
        SetRegistryRootFolder(HKEY_LOCAL_MACHINE, m_machine.c_str());
    }
    // In the file-parent case this is an empty map, and it must still be empty afterwards.
    const auto machineBefore = Snapshot(m_machine);

    RecordingStore store;
    WriteFileTypeKeys(kIcon, store);

    // All ten writes are still attempted even though half of them fail.
    ASSERT_EQ(store.Writes().size(), 10u);
    for (const Call& call : store.Writes()) {
        SCOPED_TRACE(call.path + " / " + call.name);
        EXPECT_EQ(call.result, call.root == HKEY_CLASSES_ROOT ? S_OK : E_FAIL);
    }
    EXPECT_EQ(Snapshot(m_machine), machineBefore);
    std::string icon;
    EXPECT_EQ(
        ReadRegistryValue(HKEY_CLASSES_ROOT, "Q5 Updater file\\DefaultIcon", "", nullptr, &icon),
        S_OK);
    // This is the new icon, not the old one, because the classes root was removed before the run.
    EXPECT_EQ(icon, kIcon + '\0');
}

INSTANTIATE_TEST_SUITE_P(Roots, FileTypeUnwritable,
                         ::testing::Values(UnwritableCase{"ParentIsAFile", false},
                                           UnwritableCase{"ReadOnlyFolder", true}),
                         CaseName());

struct IconCase {
    const char* name;
    const char* argument0;
    const char* programDirectory;
    const char* reference;
};
void PrintTo(const IconCase& c, std::ostream* out) {
    *out << c.name;
}

class FileTypeIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(FileTypeIcon, ReferenceFromArgumentZero) {
    EXPECT_EQ(FileTypeIconReference(GetParam().argument0, GetParam().programDirectory),
              GetParam().reference);
}

// Worked example: "./q5updater" in "/opt/q5" drops the "./", gets the folder prefixed and ".exe"
// appended, giving "\"/opt/q5/q5updater.exe\",0". A null argument yields an empty quoted path.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileTypeIcon,
    ::testing::Values(
        IconCase{"BareNameGetsFolderAndExe", "Q5Updater", "/opt/q5", "\"/opt/q5/Q5Updater.exe\",0"},
        IconCase{"AbsoluteExeUnchanged", "/usr/lib/q5/Q5Updater.exe", "/opt/q5",
                 "\"/usr/lib/q5/Q5Updater.exe\",0"},
        IconCase{"AbsoluteExeNormalised", "/usr//lib/./q5/Q5Updater.exe", "/opt/q5",
                 "\"/usr/lib/q5/Q5Updater.exe\",0"},
        // The rule is kept as it stands: a Linux executable has no extension, so gets "exe".
        IconCase{"LinuxExecutableGetsExe", "/usr/bin/q5updater", "/usr/bin",
                 "\"/usr/bin/q5updater.exe\",0"},
        IconCase{"DotSlashInProgramFolder", "./q5updater", "/opt/q5",
                 "\"/opt/q5/q5updater.exe\",0"},
        IconCase{"OtherExtensionKept", "q5updater.bin", "/opt/q5", "\"/opt/q5/q5updater.bin\",0"},
        IconCase{"TrailingDotGetsExeOnly", "Q5Updater.", "/opt/q5", "\"/opt/q5/Q5Updater.exe\",0"},
        IconCase{"DotInFolderIsNoExtension", "Q5Updater", "/opt/q5.d",
                 "\"/opt/q5.d/Q5Updater.exe\",0"},
        IconCase{"NullArgumentGivesEmptyPath", nullptr, "/opt/q5", "\"\",0"}),
    CaseName());

TEST(FileTypeIconProgram, BareNameInTheRunningProgramsFolder) {
    const std::string directory = GetProgramDirectory();
    ASSERT_FALSE(directory.empty());
    // Same rule as the table above, but using the folder of the running test program.
    EXPECT_EQ(FileTypeIconReference("Q5Updater", directory.c_str()),
              "\"" + directory + "/Q5Updater.exe\",0");
}

TEST_F(FileType, MimePackageMatchesTheInstalledOne) {
    // Compares the built-in package text with the shipped file, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(MimePackageText(), ReadWholeFile(fs::path(Q5_PACKAGING_DIR) / "q5updater.xml"));
}

TEST_F(FileType, MimePackageWrittenAndToolRunOnlyWhenNeeded) {
    const std::string tool = FakeTool();
    const std::string mimeFolder = (m_dataHome / "mime").string();

    // First run: the package is written, the tool runs once with the mime folder as its argument,
    // and the call reports true.
    EXPECT_TRUE(RegisterMimeType(Mime(tool)));
    EXPECT_EQ(ReadWholeFile(Package()), MimePackageText());
    EXPECT_EQ(ToolLog(), mimeFolder + "\n");

    // Same package, database newer: nothing is run or rewritten.
    struct stat before {};
    // An unchanged inode shows the package was not replaced by a new file. The unchanged log shows
    // the tool did not run, and the call returns false.
    ASSERT_EQ(stat(Package().c_str(), &before), 0);
    EXPECT_FALSE(RegisterMimeType(Mime(tool)));
    struct stat after {};
    ASSERT_EQ(stat(Package().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ToolLog(), mimeFolder + "\n");

    // A package changed by someone else is put back and the database rebuilt.
    std::ofstream(Package()) << "<mime-info/>\n";
    // The foreign content is overwritten, the tool runs a second time (two log lines) and the call
    // returns true.
    EXPECT_TRUE(RegisterMimeType(Mime(tool)));
    EXPECT_EQ(ReadWholeFile(Package()), MimePackageText());
    EXPECT_EQ(ToolLog(), mimeFolder + "\n" + mimeFolder + "\n");
}

TEST_F(FileType, ToolMissingFailingOrHangingIsTriedAgainNextStart) {
    // Missing: the package is still written.
    EXPECT_FALSE(RegisterMimeType(Mime((m_folder / "no-such-tool").string())));
    EXPECT_EQ(ReadWholeFile(Package()), MimePackageText());

    const fs::path failing = m_folder / "failing-tool";
    // A non-zero exit status counts as failure.
    WriteScript(failing, "exit 3");
    EXPECT_FALSE(RegisterMimeType(Mime(failing.string())));

    // Hanging: killed once the bound has passed (virtual time: the test does not wait for it).
    const fs::path hanging = m_folder / "hanging-tool";
    WriteScript(hanging, "exec sleep 600");
    {
        // Under the virtual clock the wait advances virtual time, so the kill comes after at least
        // 5000 clock units without the test sleeping.
        os::VirtualClock clock;
        os::ScopedClock scoped(clock);
        const uint64_t start = clock.Now();
        EXPECT_FALSE(RegisterMimeType(Mime(hanging.string())));
        EXPECT_GE(clock.Now() - start, 5000u);
    }

    // None of them left a database behind, so the next start runs the tool although the package
    // is unchanged.
    EXPECT_TRUE(RegisterMimeType(Mime(FakeTool())));
    // Only FakeTool writes tool.log, so the single line is this run.
    EXPECT_EQ(ToolLog(), (m_dataHome / "mime").string() + "\n");
}

TEST_F(FileType, NoUsableDataHomeIsSkipped) {
    // Three unusable data homes are tried: empty, relative, and under a plain file. Each one
    // returns false before the tool runs, so the log stays empty.
    MimeRegistration registration = Mime(FakeTool());
    registration.dataHome = "";
    EXPECT_FALSE(RegisterMimeType(registration));
    registration.dataHome = "relative/data";
    EXPECT_FALSE(RegisterMimeType(registration));
    std::ofstream(m_folder / "file") << "x";
    registration.dataHome = (m_folder / "file/data").string();
    EXPECT_FALSE(RegisterMimeType(registration));
    EXPECT_EQ(ToolLog(), "");
}

// The whole start, with the real update-mime-database: *.kst resolves to the type, and a second
// start leaves every registry value and every file of the user's MIME folder as it was.
TEST_F(FileType, TwoStartsLeaveEverythingUnchanged) {
    // Without the real tool installed, no globs2 would appear.
    if (access("/usr/bin/update-mime-database", X_OK) != 0) {
        GTEST_SKIP() << "update-mime-database is not installed";
    }
    // XDG_DATA_HOME is saved and pointed at the temporary data folder. It is restored before the
    // ASSERT below, so a failing assertion cannot leave the environment changed.
    const char* oldDataHome = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldDataHome != nullptr ? oldDataHome : "";
    setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);

    const std::string directory = GetProgramDirectory();
    RegisterFileType("Q5Updater", directory.c_str());
    // Snapshotting the whole temporary folder covers both registry roots and the MIME folder at
    // once.
    const auto first = Snapshot(m_folder);
    RegisterFileType("Q5Updater", directory.c_str());
    const auto second = Snapshot(m_folder);

    if (oldDataHome != nullptr) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(second, first);
    // globs2 is produced by the real tool, so this shows the package's pattern was taken up.
    EXPECT_NE(ReadWholeFile(m_dataHome / "mime/globs2").find("application/x-q5-settings:*.kst"),
              std::string::npos);
    std::string icon;
    ASSERT_EQ(
        ReadRegistryValue(HKEY_CLASSES_ROOT, "Q5 Updater file\\DefaultIcon", "", nullptr, &icon),
        S_OK);
    // The stored string carries its terminating zero.
    EXPECT_EQ(icon, "\"" + directory + "/Q5Updater.exe\",0" + '\0');
}
